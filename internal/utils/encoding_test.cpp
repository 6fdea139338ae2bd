/*
 * Checks Base64 against known pairs in both directions, that malformed text is rejected with the
 * expected message, and the shape, length and variety of random identifiers.
 */
#include "internal/utils/encoding.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace olvaris::utils;

TEST(Base64, EncodeDecodeRoundTrip) {
  struct Case {
    std::string raw, text;
  };
  // Covers no padding, one and two '=' and bytes with the high bit set and a NUL.
  const Case cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.raw), c.text);
    auto d = Base64Decode(c.text);
    ASSERT_TRUE(d.ok()) << c.text;
    EXPECT_EQ(*d, c.raw);
  }
}

TEST(Base64, DecodeIsStrict) {
  for (const char* bad : {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Z===", "Zg==Zg==", "Zh==", "Zm9=", "Zm=v"}) {
    auto d = Base64Decode(bad);
    EXPECT_FALSE(d.ok()) << bad;
    if (!d.ok()) {
      EXPECT_NE(d.error().message().find("illegal base64 data at input byte"), std::string::npos);
    }
  }
}

// 200 UUIDs must all match the version-4 layout and all differ.
TEST(Random, UuidV4ShapeAndUniqueness) {
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string u = NewUuidV4();
    EXPECT_TRUE(std::regex_match(u, shape)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, HexLength) {
  const std::string h = RandomHex(16);
  EXPECT_EQ(h.size(), 32u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(RandomHex(16), h);
  // Zero bytes give an empty string, not an error.
  EXPECT_EQ(RandomHex(0), "");
}
