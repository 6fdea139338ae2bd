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
  EXPECT_THROW(ObjectReader(Json::array()), DecodeError);
  EXPECT_NO_THROW(ObjectReader(Json(), "ctx"));
}

TEST(JsonWriter, OrderEscapingAndUtf8) {
  Json v = Json::object();
  v["z"] = "<a&b>";
  v["a"] = std::string("bad\xff");
  EXPECT_EQ(Write(v), "{\"z\":\"<a&b>\",\"a\":\"bad\xEF\xBF\xBD\"}");
  EXPECT_EQ(Write(v, {.indent = -1, .escapeHtml = true}), "{\"z\":\"\\u003ca\\u0026b\\u003e\",\"a\":\"bad\xEF\xBF\xBD\"}");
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
