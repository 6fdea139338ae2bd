/*
 * Checks the process-wide schema built from the compiled-in sources. It covers the root field
 * order, chosen field types with their nullability, and whether a build error names the source it
 * came from.
 */
#include <gtest/gtest.h>

#include "internal/graphql/model/schema.h"

namespace olvaris::graphql {
namespace {

// Lists the field names of a type in the order the schema stores them.
std::vector<std::string> FieldNames(const gqlengine::NamedType* t) {
  std::vector<std::string> out;
  for (const auto& f : t->fields) out.push_back(f.name);
  return out;
}

TEST(GqlApiSchema, LoadsWithRootFieldsInSourceOrder) {
  auto s = ProcessSchema();
  ASSERT_TRUE(s);
  // The order follows the load order in SchemaSources. "empty" comes first in both Query and
  // Mutation.
  EXPECT_EQ(FieldNames(s->QueryType()),
            (std::vector<std::string>{"empty", "cadConfig", "csvHeaders", "xmlElements", "cadRecordingsWebpageId",
                                      "systemInfo", "hasExistingConnectionInfo", "certificateExpiration",
                                      "snapshotsConfig"}));
  EXPECT_EQ(FieldNames(s->MutationType()),
            (std::vector<std::string>{"empty", "setCadConfig", "setCadEnabled", "triggerSync", "writeXmlTemplateFile",
                                      "createConnectionInfo", "setSnapshotsLocation", "setSnapshotsEnabled"}));
  EXPECT_EQ(FieldNames(s->SubscriptionType()), (std::vector<std::string>{"syncStatus", "cadRecordings"}));
}

TEST(GqlApiSchema, TypesAndNullability) {
  auto s = ProcessSchema();
  // FindType and FindField results are dereferenced unchecked, so a missing type or field crashes
  // the test instead of failing it.
  auto type = [&](const char* t, const char* f) { return s->FindType(t)->FindField(f)->type->ToString(); };
  struct C {
    const char* t;
    const char* f;
    const char* want;
  } cases[] = {
      {"Subscription", "cadRecordings", "CadRecordingsResponse"},
      {"Subscription", "syncStatus", "SyncStatusResponse!"},
      {"Query", "systemInfo", "SystemInfo"},
      {"Query", "certificateExpiration", "Date"},
      {"Query", "hasExistingConnectionInfo", "Boolean!"},
      {"XmlElement", "id", "ID!"},
      {"XmlElement", "parentId", "ID"},
      {"CadEvent", "dispatchId", "String!"},
      {"CadEvent", "cameraId", "String!"},
      {"CadRecordingsWebpageIdResponse", "webPageId", "String!"},
      {"CadEvent", "eventId", "Int!"},
      {"CadSync", "syncId", "Int!"},
      {"CadData", "recordings", "[CadEvent!]!"},
      {"Mutation", "setCadConfig", "SetCadConfigResponse!"},
  };
  for (const auto& c : cases) EXPECT_EQ(type(c.t, c.f), c.want) << c.t << "." << c.f;
  // No argument of any root field may declare a default value.
  for (const auto* q : {"Query", "Mutation", "Subscription"})
    for (const auto& f : s->FindType(q)->fields)
      for (const auto& a : f.args) EXPECT_FALSE(a.defaultValue) << f.name;
  const auto* rec = s->FindType("Subscription")->FindField("cadRecordings");
  // The checks assume that filter is the third of exactly three arguments on cadRecordings.
  ASSERT_EQ(rec->args.size(), 3u);
  EXPECT_EQ(rec->args[2].name, "filter");
  EXPECT_EQ(rec->args[2].type->ToString(), "CadRecordingsFilter!");
  for (const char* t :
       {"CsvHeaderError", "TriggerSyncError", "SetCadConfigError", "CadConfigError", "CsvConfig", "Date"})
    EXPECT_TRUE(s->FindType(t)) << t;
  // 10 is a count of enum values, so adding or removing a value of CadConfigError fails this line.
  EXPECT_EQ(s->FindType("CadConfigError")->enumValues.size(), 10u);
  EXPECT_EQ(s->FindType("SyncStatusResponse")->enumValues.back().name, "INIT");
}

TEST(GqlApiSchema, SourcesAndFaultsNameTheirSource) {
  auto sources = SchemaSources();
  ASSERT_EQ(sources.size(), 4u);
  EXPECT_EQ(sources[0].name, "../../api/cad.graphql");
  EXPECT_EQ(sources[2].name, "../../api/schema.graphql");
  // An unknown type is appended to the second source, connectionfile. The error must name that
  // source's stored name with a colon, and also the unknown type.
  sources[1].text += "\ntype Broken { a: Missing }";
  auto r = BuildSchema(sources);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("../../api/connectionfile.graphql:"), std::string::npos) << r.error().message();
  EXPECT_NE(r.error().message().find("Unknown type \"Missing\"."), std::string::npos);
}

}  // namespace
}  // namespace olvaris::graphql
