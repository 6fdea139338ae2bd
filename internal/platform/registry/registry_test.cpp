/*
 * Tests GetValue and StorePath against a temporary store file. In SetUp the fixture writes a fresh
 * store at a path named after the process id and points OLVARIS_REGISTRY_FILE at it; TearDown
 * removes both. Write can replace the content in the middle of a test. The cases cover
 * case-insensitive lookups, each refusal code with its exact message, a malformed and a missing
 * store, and a store the caller may not read.
 */
#include "internal/platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace olvaris;
namespace fs = std::filesystem;

namespace {

class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running side by side from sharing one file.
    file_ = fs::temp_directory_path() / ("olv-registry-" + std::to_string(getpid()) + ".json");
    // The overwrite flag 1 replaces any value the environment already held for the variable.
    setenv(platform::registry::kStoreVariable, file_.c_str(), 1);
    // The store holds a plain and an expandable string, one entry of each refused type, an empty
    // string, the protected key and a plugin key with no values. The shorter parent path used in
    // Refusals has no entry and exists only through its subkeys.
    Write(R"({
      "SOFTWARE\\Quembra Communications\\QUEMBRA Stavelin Server": {
        "ExternalApiPublicCertificatePath": {"type": "REG_SZ", "value": "/etc/stavelin/api.pem"},
        "Expandable": {"type": "REG_EXPAND_SZ", "value": "%ProgramData%\\x"},
        "Port": {"type": "REG_DWORD", "value": 29200},
        "Big": {"type": "REG_QWORD", "value": 1},
        "Blob": {"type": "REG_BINARY", "value": "AAE="},
        "Multi": {"type": "REG_MULTI_SZ", "value": ["a", "b"]},
        "Empty": {"type": "REG_SZ", "value": ""}
      },
      "SOFTWARE\\Quembra Communications\\QUEMBRA Stavelin Server\\Protected": {
        "ExternalApiKey": {"type": "REG_SZ", "value": "secret-key"}
      },
      "SOFTWARE\\Quembra Communications\\QUEMBRA Stavelin Server\\Plugins\\quembra_olvaris": {}
    })");
  }
  void TearDown() override {
    fs::remove(file_);
    unsetenv(platform::registry::kStoreVariable);
  }
  void Write(const std::string& text) {
    // The file is truncated on every write, so a shorter rewrite leaves no tail of the old text.
    std::ofstream(file_, std::ios::trunc) << text;
    // The file is left readable and writable by the owner only, the mode NoReadAccess relies on
    // for refusing other users.
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::path file_;
};

}  // namespace

TEST_F(RegistryTest, StringValuesAnyLetterCase) {
  struct Case {
    std::string_view key, value, want;
  };
  // The second case lowers every letter of both key path and value name and must still find the
  // same value.
  const Case cases[] = {
      {platform::registry::kStavelinServerKey, platform::registry::kExternalApiPublicCertificatePath,
       "/etc/stavelin/api.pem"},
      {"software\\quembra communications\\quembra stavelin server", "externalapipubliccertificatepath",
       "/etc/stavelin/api.pem"},
      {platform::registry::kStavelinProtectedKey, platform::registry::kExternalApiKey, "secret-key"},
      {platform::registry::kStavelinServerKey, "Expandable", "%ProgramData%\\x"},  // not expanded
      {platform::registry::kStavelinServerKey, "Empty", ""},
  };
  for (const auto& c : cases) {
    auto v = platform::registry::GetValue(c.key, c.value);
    // ASSERT ends the loop at the first failure, so *v is never read from an error result.
    ASSERT_TRUE(v.ok()) << c.value << ": " << v.error().message();
    EXPECT_EQ(*v, c.want);
  }
}

TEST_F(RegistryTest, Refusals) {
  using platform::registry::Errc;
  const std::string keyOpen = "open registry key HKLM\\", valueRead = "read registry value ";
  const std::string notFound(platform::registry::kNotFound), wrongType(platform::registry::kUnexpectedType);
  struct Case {
    std::string_view key, value;
    Errc code;
    std::string text;
  };
  // Each case checks both the code through Is and the whole message: key errors name the key path,
  // value errors only the value name.
  const Case cases[] = {
      {"SOFTWARE\\Nobody", "X", Errc::NotFound, keyOpen + "SOFTWARE\\Nobody: " + notFound},
      {platform::registry::kPluginKey, platform::registry::kCertificatePath, Errc::NotFound,
       valueRead + "CertificatePath: " + notFound},                                             // key without the value
      {"SOFTWARE\\Quembra Communications", "X", Errc::NotFound, valueRead + "X: " + notFound},  // key with subkeys only
      {platform::registry::kStavelinServerKey, "Port", Errc::UnexpectedType, valueRead + "Port: " + wrongType},
      {platform::registry::kStavelinServerKey, "Big", Errc::UnexpectedType, valueRead + "Big: " + wrongType},
      {platform::registry::kStavelinServerKey, "Blob", Errc::UnexpectedType, valueRead + "Blob: " + wrongType},
      {platform::registry::kStavelinServerKey, "Multi", Errc::UnexpectedType, valueRead + "Multi: " + wrongType},
  };
  for (const auto& c : cases) {
    auto v = platform::registry::GetValue(c.key, c.value);
    ASSERT_FALSE(v.ok()) << c.key << " " << c.value;
    EXPECT_TRUE(v.error().Is(c.code)) << v.error().message();
    EXPECT_EQ(v.error().message(), c.text);
  }
}

// The broken text contains "secret-key", so the second check proves no part of the store or the
// parser's message reaches the error.
TEST_F(RegistryTest, StoreProblems) {
  Write("{not json \"secret-key\"");
  auto v = platform::registry::GetValue(platform::registry::kStavelinProtectedKey, platform::registry::kExternalApiKey);
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.error().message().find("malformed"), std::string::npos);
  EXPECT_EQ(v.error().message().find("secret"), std::string::npos);  // store text never quoted

  // With the file gone, the missing file is reported as NotFound on the key rather than as a store
  // fault.
  fs::remove(file_);
  v = platform::registry::GetValue(platform::registry::kStavelinProtectedKey, platform::registry::kExternalApiKey);
  ASSERT_FALSE(v.ok());
  EXPECT_TRUE(v.error().Is(platform::registry::Errc::NotFound)) << v.error().message();
  EXPECT_EQ(v.error().message(), "open registry key HKLM\\" + std::string(platform::registry::kStavelinProtectedKey) +
                                     ": " + std::string(platform::registry::kNotFound));
}

TEST_F(RegistryTest, NoReadAccess) {
  // The store is 0600: anybody but its owner is refused. As root, check that
  // from a child that became an unprivileged user.
  auto denied = [] {
    auto v =
        platform::registry::GetValue(platform::registry::kStavelinProtectedKey, platform::registry::kExternalApiKey);
    return !v.ok() && v.error().Is(platform::registry::Errc::AccessDenied) &&
           v.error().message() == "open registry key HKLM\\" + std::string(platform::registry::kStavelinProtectedKey) +
                                      ": " + std::string(platform::registry::kAccessDenied);
  };
  // For an ordinary user, mode 0 makes even the owner's open fail; root would still read it, which
  // is why root needs the child below.
  if (geteuid() != 0) {
    chmod(file_.c_str(), 0);
    EXPECT_TRUE(denied());
    return;
  }
  // The threadsafe style runs the death-test child by re-executing the test binary rather than by
  // a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The group is dropped before the user, since after setuid gives up root, setgid is no longer
  // permitted. Exit 2 flags a failed drop and 1 a wrong answer; only 0 passes.
  EXPECT_EXIT(
      {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(denied() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// This is not a fixture test, so it sets and clears the variable itself and leaves it unset at the
// end.
TEST(RegistryStorePath, FromEnvironmentOrDefault) {
  unsetenv(platform::registry::kStoreVariable);
  EXPECT_EQ(platform::registry::StorePath(), "/etc/olvaris/registry.json");
  setenv(platform::registry::kStoreVariable, "/tmp/x.json", 1);
  EXPECT_EQ(platform::registry::StorePath(), "/tmp/x.json");
  unsetenv(platform::registry::kStoreVariable);
}
