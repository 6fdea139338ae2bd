/*
 * Checks the conversions the GraphQL model uses at its edges: enum values to and from GraphQL and
 * JSON text, dates to RFC 3339 text, EscapedText's stored JSON literal, and the loosely typed
 * input unmarshalers for booleans, strings, ints, dates and string lists. Each test feeds literal
 * inputs and compares against exact output text or exact error messages, so the wording of each
 * message is pinned down along with the values. Times are built with At from RFC 3339 literals.
 */
#include <gtest/gtest.h>

#include "internal/gqlengine/json_writer.h"
#include "internal/graphql/model/convert.h"

namespace olvaris::graphql {
namespace {

// Dereferences the parse result without a check, so only valid RFC 3339 literals may be passed.
Time At(const char* rfc) { return *utils::ParseRfc3339(rfc); }

// Enum values marshal as their quoted upper-case names, the same through MarshalJSON and
// MarshalGQL; a lower-case spelling is not a valid value.
TEST(GqlConvert, Enums) {
  EXPECT_EQ(kSyncStatusResponseInit.MarshalJSON(), "\"INIT\"");
  std::string sink;
  kSyncStatusResponseInit.MarshalGQL(sink);
  EXPECT_EQ(sink, "\"INIT\"");
  EXPECT_TRUE(kSyncStatusResponseFail.IsValid());
  EXPECT_FALSE(SyncStatusResponse("success").IsValid());
  EXPECT_EQ(kSyncStatusResponseSuccess.String(), "SUCCESS");

  SyncStatusResponse s;
  // A non-string input gets its own message. Unmarshalling is case-sensitive, so "success" is
  // rejected with the same message form as an unknown name.
  EXPECT_EQ(s.UnmarshalGQL(3).message(), "enums must be strings");
  EXPECT_EQ(s.UnmarshalGQL("DONE").message(), "DONE is not a valid SyncStatusResponse");
  EXPECT_EQ(s.UnmarshalGQL("success").message(), "success is not a valid SyncStatusResponse");
  // The returned error tests false on success, which is what EXPECT_FALSE checks here.
  EXPECT_FALSE(s.UnmarshalGQL("PROCESSING"));
  EXPECT_EQ(s, kSyncStatusResponseProcessing);
  // The JSON form must carry its surrounding quotes, unlike the GQL form, which takes the bare
  // name.
  EXPECT_FALSE(s.UnmarshalJSON("\"FAIL\""));
  EXPECT_EQ(s, kSyncStatusResponseFail);
  EXPECT_TRUE(s.UnmarshalJSON("FAIL"));  // not a quoted string: the unquoting error
  // A failed unmarshal leaves the value the enum already held.
  EXPECT_EQ(s, kSyncStatusResponseFail);

  // Each enum type names itself in its rejection message.
  SetSnapshotsLocationError l;
  EXPECT_EQ(l.UnmarshalGQL("X").message(), "X is not a valid SetSnapshotsLocationError");
  SetSnapshotsEnabledError e;
  EXPECT_EQ(e.UnmarshalGQL("X").message(), "X is not a valid SetSnapshotsEnabledError");
  EXPECT_FALSE(e.UnmarshalGQL("NO_LOCATION"));
}

// The fractional digits come out as parsed (two, none or nine here), and the offset is kept as
// written rather than converted to UTC.
TEST(GqlConvert, DateOutput) {
  EXPECT_EQ(FormatDate(At("2024-03-04T07:08:09.12+02:00")), "2024-03-04T07:08:09.12+02:00");
  EXPECT_EQ(FormatDate(At("2024-03-04T07:08:09Z")), "2024-03-04T07:08:09Z");
  EXPECT_EQ(FormatDate(At("2024-03-04T07:08:09.000000001-05:30")), "2024-03-04T07:08:09.000000001-05:30");
  // kZeroTime is the one value shown to format as no date at all.
  EXPECT_FALSE(FormatDate(kZeroTime));
  EXPECT_FALSE(FormatDate(Time{}) == std::nullopt);  // the Unix epoch is a real time
}

TEST(GqlConvert, EscapedTextCarriesTheLiteralOfWhatItHolds) {
  // Whatever the text, its literal is what the writer makes of it, also
  // after the text is set anew; the executor copies that literal.
  const std::string texts[] = {"", R"({"Officer":"Ann","Note":"a \"quote\""})",
                               std::string("tab\tnew\nline\x01nul\0end", 20), "\xC3\xA9t\xC3\xA9 \xFF cut \xE2\x82",
                               std::string(5000, 'x') + "\"" + std::string(5000, '\\')};
  // The cases are empty text, embedded quotes, control bytes with a NUL (the explicit length of 20
  // keeps the NUL and what follows it), raw high bytes, and a long run of quotes and backslashes;
  // each must match AppendJsonString byte for byte.
  EscapedText e;
  // A default EscapedText already holds the literal of an empty string.
  EXPECT_EQ(e.Literal(), "\"\"");
  for (const auto& t : texts) {
    std::string want;
    gqlengine::AppendJsonString(want, t);
    EXPECT_EQ(EscapedText(t).Literal(), want);
    // Assigning new text must rebuild the literal rather than keep the one from the constructor or
    // the previous pass.
    e = t;
    EXPECT_EQ(e.Text(), t);
    EXPECT_EQ(e.Literal(), want);
    // Marshal appends to what the buffer already holds, so the leading bracket must survive.
    std::string out = "[";
    gqlengine::Marshal<EscapedText>::Out(e).Write(out);
    EXPECT_EQ(out, "[" + want);
  }
  // A plain C string assigned after the loop also gets its literal rebuilt.
  e = R"({"a":"b"})";
  EXPECT_EQ(e.Literal(), R"("{\"a\":\"b\"}")");
}

// The failure messages use type names such as int64, float64 and []interface {} as they stand.
TEST(GqlConvert, Inputs) {
  struct B {
    Json in;
    bool want;
    const char* err;
  } bools[] = {{true, true, nullptr},
               {"TRUE", true, nullptr},
               {"yes", false, nullptr},
               {nullptr, false, nullptr},
               {1, false, "int64 is not a bool"},
               {1.5, false, "float64 is not a bool"},
               {Json::array(), false, "[]interface {} is not a bool"}};
  // A real bool or a string is accepted: "TRUE" gives true, "yes" gives false without an error,
  // and null gives false; numbers and arrays fail.
  for (const auto& c : bools) {
    auto r = UnmarshalBoolean(c.in);
    if (c.err)
      EXPECT_EQ(r.error().message(), c.err) << c.in;
    else
      EXPECT_EQ(*r, c.want) << c.in;
  }
  struct S {
    Json in;
    const char* want;
  } strings[] = {{"t", "t"},
                 {42, "42"},
                 {-7, "-7"},
                 {true, "true"},
                 {1.5, "1.5"},
                 {1e21, "1000000000000000000000"},
                 {nullptr, ""},
                 {Json::object(), nullptr},
                 {Json::array(), nullptr}};
  // Scalars are taken by their text form: 1e21 is written out in full digits and null becomes
  // empty, while objects and arrays fail with a message built from KindName.
  for (const auto& c : strings) {
    auto r = UnmarshalString(c.in);
    if (!c.want)
      EXPECT_EQ(r.error().message(), KindName(c.in) + " is not a string");
    else
      EXPECT_EQ(*r, c.want) << c.in;
  }
  // Pins the exact kind name that KindName gives for an object.
  EXPECT_EQ(UnmarshalString(Json::object()).error().message(), "map[string]interface {} is not a string");
  struct I {
    Json in;
    std::int64_t want;
    const char* err;
  } ints[] = {{20, 20, nullptr},
              {"20", 20, nullptr},
              {"-3", -3, nullptr},
              {nullptr, 0, nullptr},
              {9007199254740993LL, 9007199254740993LL, nullptr},
              {2.5, 0, "float64 is not an int"},
              {true, 0, "bool is not an int"},
              {"abc", 0, "strconv.ParseInt: parsing \"abc\": invalid syntax"},
              {"99999999999999999999", 0, "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"}};
  // Integers or decimal strings are accepted. 9007199254740993 is 2^53 + 1, which a double cannot
  // hold, so the round trip shows the integer is kept exact. Fractions and bools fail, and bad
  // strings report in strconv.ParseInt's wording, including out of range beyond int64.
  for (const auto& c : ints) {
    auto r = UnmarshalInt(c.in);
    if (c.err)
      EXPECT_EQ(r.error().message(), c.err) << c.in;
    else
      EXPECT_EQ(*r, c.want) << c.in;
  }
  // Null gives no date, and an empty string gives the zero time. Text with an offset keeps it and
  // its fraction, and a space-separated form without a zone is read as UTC; the T form without a
  // zone, free text and any non-string all fail with the one message in bad.
  const char* bad = "time should be RFC3339Nano formatted string";
  EXPECT_FALSE(UnmarshalDate(nullptr)->has_value());
  EXPECT_TRUE(IsZeroTime(**UnmarshalDate("")));
  EXPECT_EQ(FormatDate(**UnmarshalDate("2024-01-02T03:04:05.123456789+01:00")), "2024-01-02T03:04:05.123456789+01:00");
  EXPECT_EQ(FormatDate(**UnmarshalDate("2024-01-02T03:04:05Z")), "2024-01-02T03:04:05Z");
  EXPECT_EQ(FormatDate(**UnmarshalDate("2024-01-02 03:04:05")), "2024-01-02T03:04:05Z");
  EXPECT_EQ(UnmarshalDate("2024-01-02T03:04:05").error().message(), bad);
  EXPECT_EQ(UnmarshalDate("yesterday").error().message(), bad);
  EXPECT_EQ(UnmarshalDate(5).error().message(), bad);

  // Null gives no list, a lone string becomes a one-element list, and an empty array gives an
  // empty list. On a bad element the error names its kind and the optional out-parameter receives
  // its index, here 1 for the object.
  EXPECT_FALSE(UnmarshalStringList(nullptr)->has_value());
  EXPECT_EQ(**UnmarshalStringList("one"), std::vector<std::string>{"one"});
  EXPECT_TRUE((*UnmarshalStringList(Json::array()))->empty());
  std::int64_t at = -1;
  auto r = UnmarshalStringList(Json{"a", Json::object()}, &at);
  EXPECT_EQ(r.error().message(), "map[string]interface {} is not a string");
  EXPECT_EQ(at, 1);
  EXPECT_FALSE(UnmarshalOptionalString(nullptr)->has_value());
}

}  // namespace
}  // namespace olvaris::graphql
