#include "internal/utils/json.h"

#include <gtest/gtest.h>

using namespace olvaris::utils::json;

TEST(JsonReader, KeyMatchingNullAndTypes) {
  auto j = Parse(R"({"NAME":"a","name":"b","Port":5,"nul":null,"list":["x",null],"big":1.5,"flag":true})");
  ASSERT_TRUE(j.ok());
  ObjectReader r(*j);
  std::string s = "keep";
  ASSERT_TRUE(r.String("name", s));
  EXPECT_EQ(s, "b");  // exact match wins
  ASSERT_TRUE(r.String("Name", s));
  EXPECT_EQ(s, "b");  // among folded ones the later wins
  int port = 0;
  EXPECT_TRUE(r.Int("port", port));
  EXPECT_EQ(port, 5);
  s = "keep";
  EXPECT_FALSE(r.String("nul", s));
  EXPECT_EQ(s, "keep");
  EXPECT_FALSE(r.String("absent", s));
  std::vector<std::string> list;
  EXPECT_TRUE(r.StringList("LIST", list));
  EXPECT_EQ(list, (std::vector<std::string>{"x", ""}));
  std::int64_t i = 0;
  EXPECT_THROW(r.Int64("big", i), DecodeError);
  EXPECT_THROW(r.String("port", s), DecodeError);
  bool b = false;
  EXPECT_TRUE(r.Bool("flag", b));
  EXPECT_TRUE(b);
  EXPECT_THROW(ObjectReader{Json::array()}, DecodeError);
  EXPECT_NO_THROW(ObjectReader(Json(), "ctx"));
}

TEST(JsonWriter, OrderEscapingAndUtf8) {
  Json v = Json::object();
  v["z"] = "<a&b>";
  v["a"] = std::string("bad\xff");
  EXPECT_EQ(Write(v), "{\"z\":\"<a&b>\",\"a\":\"bad\xEF\xBF\xBD\"}");
  EXPECT_EQ(Write(v, {.indent = -1, .escapeHtml = true}),
            "{\"z\":\"\\u003ca\\u0026b\\u003e\",\"a\":\"bad\xEF\xBF\xBD\"}");
  EXPECT_EQ(Write(Json::object({{"k", 1}}), {.indent = 1}), "{\n \"k\": 1\n}");
  EXPECT_EQ(Quote("a\"\n"), "\"a\\\"\\n\"");
  EXPECT_EQ(ToValidUtf8("\xC0\x80ok\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBDok\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(Parse("{").ok());
  // Invalid UTF-8 in a document reads as U+FFFD.
  auto bad = Parse("{\"k\":\"a\xff\"}");
  ASSERT_TRUE(bad.ok()) << bad.error().message();
  EXPECT_EQ((*bad)["k"], "a\xEF\xBF\xBD");
}

TEST(JsonReader, NullNeverHidesAnotherMatch) {
  auto j = Parse(R"({"Name":"x","name":null})");
  ASSERT_TRUE(j.ok());
  std::string s;
  EXPECT_TRUE(ObjectReader(*j).String("name", s));
  EXPECT_EQ(s, "x");
}

// Input from outside: deep nesting is refused with a clear error instead of
// overflowing the stack later (copies of a parsed value recurse), and many
// keys cost linear time.
TEST(JsonReader, DeepNestingIsRefused) {
  for (std::string open : {"[", "{\"k\":"}) {
    std::string close = open == "[" ? "]" : "}";
    auto nest = [&](int n) {
      std::string s;
      for (int i = 0; i < n; ++i) s += open;
      s += "1";
      for (int i = 0; i < n; ++i) s += close;
      return s;
    };
    auto ok = Parse(nest(kMaxDepth));
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    auto deep = Parse(nest(kMaxDepth + 1));
    ASSERT_FALSE(deep.ok());
    EXPECT_NE(deep.error().message().find("deeper than the limit of 64"), std::string::npos) << deep.error().message();
    // The shape that crashed: a deep value followed by another key.
    auto crash = Parse("{\"a\":" + nest(200000) + ",\"b\":1}");
    EXPECT_FALSE(crash.ok());
  }
}

TEST(JsonReader, ManyKeysAndDuplicates) {
  std::string text = "{";
  const int n = 200000;
  for (int i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  auto j = Parse(text);  // quadratic before: minutes
  ASSERT_TRUE(j.ok());
  ASSERT_EQ(j->size(), std::size_t(n));
  EXPECT_EQ(j->begin().key(), "k0");
  EXPECT_EQ((*j)["k199999"], 199999);
  // Duplicates keep the first position and the last value, small and large.
  auto d = Parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(Write(*d), R"({"a":3,"b":2})");
  std::string big = "{\"x\":0";
  for (int i = 0; i < 40; ++i) big += ",\"y" + std::to_string(i) + "\":" + std::to_string(i);
  big += ",\"x\":[1]}";
  auto bd = Parse(big);
  ASSERT_TRUE(bd.ok());
  EXPECT_EQ(bd->size(), 41u);
  EXPECT_EQ(Write(bd->begin().value()), "[1]");
  EXPECT_EQ(bd->begin().key(), "x");
  // Errors still name the position.
  auto bad = Parse(R"({"a":1,})");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("column"), std::string::npos) << bad.error().message();
}
