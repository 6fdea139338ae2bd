/*
 * Checks the API schema built from four embedded .graphql sources: the field order of each root
 * type, the return types of the subscriptions, and that several named types exist. It also checks
 * SyncStatusResponse's text enum in both directions (GraphQL value and JSON text), and that
 * CadEvent times start as the model's zero time.
 */
#include <gtest/gtest.h>

#include "internal/gqlengine/schema.h"
#include "internal/graphql/models.h"

const std::vector<std::pair<std::string_view, std::string_view>>& olvaris_embedded_graphql_schema();

namespace olvaris::graphql {
namespace {

std::shared_ptr<const gqlengine::Schema> BuildApiSchema() {
  std::vector<gqlengine::SchemaSource> sources;
  for (auto name : {"cad.graphql", "connectionfile.graphql", "schema.graphql", "snapshots.graphql"}) {
    for (const auto& [path, text] : olvaris_embedded_graphql_schema())
      if (path == std::string("api/") + name) sources.push_back({std::string("../../api/") + name, std::string(text)});
  }
  auto r = gqlengine::Schema::Build(sources);
  // On failure, reports the first build error and returns null, which the caller's ASSERT_TRUE
  // then stops on.
  if (!r.schema) ADD_FAILURE() << r.errors.at(0).message;
  return r.schema;
}

std::vector<std::string> FieldNames(const gqlengine::NamedType* t) {
  std::vector<std::string> out;
  for (const auto& f : t->fields) out.push_back(f.name);
  return out;
}

TEST(GraphqlSchema, RootFieldOrder) {
  auto s = BuildApiSchema();
  ASSERT_TRUE(s);
  // Comparing whole lists means an extra, missing or reordered root field fails the test.
  EXPECT_EQ(FieldNames(s->QueryType()),
            (std::vector<std::string>{"empty", "cadConfig", "csvHeaders", "xmlElements", "cadRecordingsWebpageId",
                                      "systemInfo", "hasExistingConnectionInfo", "certificateExpiration",
                                      "snapshotsConfig"}));
  EXPECT_EQ(FieldNames(s->MutationType()),
            (std::vector<std::string>{"empty", "setCadConfig", "setCadEnabled", "triggerSync", "writeXmlTemplateFile",
                                      "createConnectionInfo", "setSnapshotsLocation", "setSnapshotsEnabled"}));
  EXPECT_EQ(FieldNames(s->SubscriptionType()), (std::vector<std::string>{"syncStatus", "cadRecordings"}));
  EXPECT_EQ(s->SubscriptionType()->FindField("cadRecordings")->type->ToString(), "CadRecordingsResponse");
  EXPECT_EQ(s->SubscriptionType()->FindField("syncStatus")->type->ToString(), "SyncStatusResponse!");
  for (auto n : {"CsvConfig", "CsvHeaderError", "TriggerSyncError", "SetCadConfigError", "CadConfigError"})
    EXPECT_TRUE(s->FindType(n)) << n;
  EXPECT_EQ(s->FindType("XmlElement")->FindField("parentId")->type->ToString(), "ID");
  EXPECT_EQ(s->FindType("CadEvent")->FindField("eventId")->type->ToString(), "Int!");
}

TEST(GraphqlEnums, MarshalAndUnmarshal) {
  std::string out;
  SyncStatusResponseInit.MarshalGQL(out);
  EXPECT_EQ(out, "\"INIT\"");
  EXPECT_EQ(SyncStatusResponseInit.MarshalJSON(), "\"INIT\"");

  SyncStatusResponse v;
  // Rejects non-string input and any name outside the enum. Matching is exact, so lowercase
  // "success" fails like the unknown "DONE".
  EXPECT_EQ(v.UnmarshalGQL(utils::json::Json(3)).message(), "enums must be strings");
  EXPECT_EQ(v.UnmarshalGQL(utils::json::Json("DONE")).message(), "DONE is not a valid SyncStatusResponse");
  EXPECT_EQ(v.UnmarshalGQL(utils::json::Json("success")).message(), "success is not a valid SyncStatusResponse");
  EXPECT_TRUE(v.UnmarshalJSON("\"FAIL\"").ok());
  EXPECT_EQ(v, SyncStatusResponseFail);
  // UnmarshalJSON needs a quoted JSON string; a bare FAIL is rejected.
  EXPECT_FALSE(v.UnmarshalJSON("FAIL").ok());
  EXPECT_FALSE(SetSnapshotsEnabledError("NOT_EXIST").IsValid());
  EXPECT_TRUE(SetSnapshotsLocationErrorNotExist.IsValid());
}

TEST(GraphqlModels, TimesStartAsZero) {
  CadEvent e;
  EXPECT_TRUE(IsZeroTime(e.DispatchTime));
  // The model's zero time is not the same as a default utils::Time, which IsZeroTime reports as
  // non-zero.
  EXPECT_FALSE(IsZeroTime(utils::Time{}));
}

}  // namespace
}  // namespace olvaris::graphql
