/*
 * Checks the root-field argument parsers and input decoders. It covers the message and path of
 * each failure, which failure is reported when several values are bad, and how null, absent and
 * loosely typed members decode. It also checks that variables reach the decoders the same way
 * literals do. Failures are compared as one text, with the message and path joined by Failure. The
 * last two tests run whole operations through the fake resolver harness.
 */
#include <gtest/gtest.h>

#include "internal/graphql/model/arguments.h"
#include "internal/graphql/model/testing/fake_resolvers.h"

namespace olvaris::graphql {
namespace {

using gqlengine::Path;
using testing::ErrorTexts;
using testing::Harness;
using testing::Json;

// Only the first error of the result is formatted; an error without a path prints as "-".
std::string Failure(const ResolverError& e) {
  const auto& g = e.errors().front();
  return g.message + " @ " + (g.path ? gqlengine::PathString(*g.path) : "-");
}

const Path kField{std::string("cadRecordings")};

// Appends extra members after the two nested filters; with extra , "officerNames": 7 it parses as
// {"dateFilter": {}, "sortFilter": {}, "officerNames": 7}.
Json Filter(const char* extra = "") {
  return Json::parse(std::string(R"({"dateFilter": {}, "sortFilter": {})") + extra + "}");
}

TEST(GraphqlRootArguments, DecodingFailuresCarryTheirPath) {
  struct Case {
    const char* raw;
    const char* failure;
  };
  // "13/01/2026" is neither RFC 3339 nor 19 characters long. The zone-less third date has a T, so
  // the space-separated fallback does not apply. A skip of 1.5 fails because UnmarshalInt accepts
  // only integers, integer text and null.
  const Case cases[] = {
      {R"({"skip": 0, "take": 1, "filter": {"dateFilter": {"start": "13/01/2026"}, "sortFilter": {}}})",
       "time should be RFC3339Nano formatted string @ cadRecordings.filter.dateFilter.start"},
      {R"({"skip": 0, "take": 1, "filter": {"dateFilter": {"end": 5}, "sortFilter": {}}})",
       "time should be RFC3339Nano formatted string @ cadRecordings.filter.dateFilter.end"},
      {R"({"skip": 0, "take": 1, "filter": {"dateFilter": {"start": "2026-01-27T12:36:11"}, "sortFilter": {}}})",
       "time should be RFC3339Nano formatted string @ cadRecordings.filter.dateFilter.start"},
      {R"({"skip": 0, "take": 1, "filter": {"dateFilter": {}, "officerNames": ["a", {}], "sortFilter": {}}})",
       "map[string]interface {} is not a string @ cadRecordings.filter.officerNames[1]"},
      {R"({"skip": 0, "take": 1, "filter": {"dateFilter": {}, "sortFilter": {"columnId": [1]}}})",
       "[]interface {} is not a string @ cadRecordings.filter.sortFilter.columnId"},
      {R"({"skip": 1.5, "take": 1, "filter": {}})", "float64 is not an int @ cadRecordings.skip"},
      // The first failure ends decoding: the bad date below is not reported.
      {R"({"skip": 0, "take": "ten", "filter": {"dateFilter": {"start": "x"}}})",
       "strconv.ParseInt: parsing \"ten\": invalid syntax @ cadRecordings.take"},
  };
  for (const auto& c : cases) {
    auto r = ParseCadRecordingsArgs(kField, Json::parse(c.raw));
    ASSERT_FALSE(r.ok()) << c.raw;
    EXPECT_EQ(Failure(r.error()), c.failure) << c.raw;
  }
}

TEST(GraphqlRootArguments, InputObjectFailuresCarryTheirPath) {
  // The value -1 is read as a signed integer, so the Boolean conversion reports its kind as int64.
  auto cfg = ParseSetCadConfigArgs(Path{std::string("setCadConfig")},
                                   Json::parse(R"({"config": {"isEnabled": -1, "path": "p"}})"));
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(Failure(cfg.error()), "int64 is not a bool @ setCadConfig.config.isEnabled");

  // The error sits three levels down, showing that paths accumulate through the Required wrapper
  // used for cadMappings.
  auto mappings = ParseSetCadConfigArgs(Path{std::string("s")},
                                        Json::parse(R"({"config": {"cadMappings": {"categoryColumn": {}}}})"));
  ASSERT_FALSE(mappings.ok());
  EXPECT_EQ(Failure(mappings.error()), "map[string]interface {} is not a string @ s.config.cadMappings.categoryColumn");

  auto info = ParseCreateConnectionInfoArgs(Path{std::string("c")}, Json::parse(R"({"input": {"siteName": [1]}})"));
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(Failure(info.error()), "[]interface {} is not a string @ c.input.siteName");
}

TEST(GraphqlRootArguments, OfficerNamesListRules) {
  struct Case {
    const char* extra;
    std::optional<std::vector<std::string>> want;
  };
  // A single text or number becomes a list of one, 7 turning into "7"; null and an absent key both
  // give no list, while [] gives an empty one.
  const Case cases[] = {
      {"", std::nullopt},
      {R"(, "officerNames": null)", std::nullopt},
      {R"(, "officerNames": [])", std::vector<std::string>{}},
      {R"(, "officerNames": "Ann")", std::vector<std::string>{"Ann"}},
      {R"(, "officerNames": ["Ann", "Bo"])", std::vector<std::string>{"Ann", "Bo"}},
      {R"(, "officerNames": 7)", std::vector<std::string>{"7"}},
  };
  for (const auto& c : cases) {
    auto r = DecodeCadRecordingsFilter(Path{std::string("f")}, Filter(c.extra));
    ASSERT_TRUE(r.ok()) << c.extra;
    EXPECT_EQ(r->OfficerNames, c.want) << c.extra;
  }
}

TEST(GraphqlRootArguments, AbsentAndNullMembers) {
  // The unknown key is ignored and null members decode as absent; the two empty nested objects
  // still become records.
  auto r = DecodeCadRecordingsFilter(Path{}, Json::parse(R"({"dateFilter": {}, "freeTextSearch": null,
                                                               "sortFilter": {"direction": null}, "unknown": 1})"));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->DateFilter);  // an empty object is a record, not an empty reference
  EXPECT_FALSE(r->DateFilter->Start);
  EXPECT_FALSE(r->DateFilter->End);
  EXPECT_FALSE(r->FreeTextSearch);
  ASSERT_TRUE(r->SortFilter);
  EXPECT_FALSE(r->SortFilter->Direction);

  // An empty text is a present start at the zero time, unlike null; the end keeps its +02:00
  // offset and fraction when formatted again.
  auto empty = DecodeCadDateFilter(Path{}, Json::parse(R"({"start": "", "end": "2026-01-27T12:36:11.5+02:00"})"));
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty->Start);
  EXPECT_TRUE(IsZeroTime(*empty->Start));  // present, zero
  EXPECT_EQ(utils::FormatRfc3339(*empty->End), "2026-01-27T12:36:11.5+02:00");

  // Missing arguments take their zero values.
  auto none = ParseCadRecordingsArgs(kField, Json::object());
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->skip, 0);
  EXPECT_FALSE(none->filter.DateFilter);
  // Boolean text is compared with true ignoring case, so TRUE is true and yes is false rather than
  // an error; take below accepts decimal text.
  auto loose = ParseSetCadEnabledArgs(Path{}, Json::parse(R"({"enabled": "TRUE"})"));
  EXPECT_TRUE(loose.ok() && loose->enabled);
  auto yes = ParseSetSnapshotsEnabledArgs(Path{}, Json::parse(R"({"isEnabled": "yes"})"));
  EXPECT_TRUE(yes.ok() && !yes->isEnabled);
  auto text = ParseCadRecordingsArgs(kField, Json::parse(R"({"take": "20"})"));
  EXPECT_TRUE(text.ok() && text->take == 20);
}

TEST(GraphqlRootArguments, NonObjectInputIsAnInternalFailure) {
  // Validation rules it out; should it happen, the field's recovery reports it.
  EXPECT_THROW(DecodeCadSortFilter(Path{}, Json("asc")), std::logic_error);
}

TEST(GraphqlRootArguments, VariablesDecodeLikeLiterals) {
  const char* literal =
      R"(mutation { createConnectionInfo(input: {siteName: "HQ", endExistingConnections: true}) { content } })";
  const char* withVars = R"(mutation($in: CreateConnectionInfo!) { createConnectionInfo(input: $in) { content } })";
  // Two separate harnesses keep each run's recorded input apart, so the literal form and the
  // variable form are compared on equal terms.
  Harness a, b;
  auto ra = a.Run(literal);
  auto rb = b.Run(withVars, Json::parse(R"({"in": {"siteName": "HQ", "endExistingConnections": true}})"));
  EXPECT_EQ(*ra.data, *rb.data);
  ASSERT_TRUE(a.root->mutation.lastInput && b.root->mutation.lastInput);
  EXPECT_EQ(a.root->mutation.lastInput->SiteName, b.root->mutation.lastInput->SiteName);
  EXPECT_TRUE(b.root->mutation.lastInput->EndExistingConnections);
}

// A bad date through a variable reaches the decoder like a literal does.
TEST(GraphqlRootArguments, BadDateThroughAVariable) {
  Harness h;
  gqlengine::Context ctx;
  // This value fails the RFC 3339 parse and does not match the space-separated form, so the
  // decoder reports the same path as it does for a literal.
  auto next = h.Start(R"(subscription($s: Date) {
    cadRecordings(skip: 0, take: 1, filter: {dateFilter: {start: $s}, sortFilter: {}}) { sync { syncId } }
  })",
                      Json::parse(R"({"s": "2026-13-45T00:00:00Z"})"), ctx);
  // The error arrives on the first value pulled from the subscription rather than when it is
  // started.
  auto e = next(ctx);
  ASSERT_TRUE(e);
  EXPECT_EQ(ErrorTexts(*e),
            (std::vector<std::string>{
                "time should be RFC3339Nano formatted string @ cadRecordings.filter.dateFilter.start"}));
}

}  // namespace
}  // namespace olvaris::graphql
