/*
 * Maps each NATS record to its JSON keys through one constexpr Fields table per type, and every
 * ToJson and FromJson overload forwards to that table's Write or Read. A table for a record that
 * holds other records, or lists of them, names the inner table as a third Member argument, so
 * nested values use the inner table's keys. One table serves both directions, so renaming a key
 * changes the request payload and the reply decoding together. Reading ignores letter case, so a
 * reply key that differs only in case still matches.
 */
#include "internal/stavelin/nats_records.h"

#include "internal/utils/json_fields.h"

namespace olvaris::stavelin {

using utils::json::Json;

namespace {

using utils::json::Fields;
using utils::json::Member;

// Used as the nested table for the replyStatus member of every reply table below.
constexpr Fields kReplyStatusFields{"ReplyStatusV1", Member("statusCode", &ReplyStatusV1::StatusCode),
                                    Member("statusMessage", &ReplyStatusV1::StatusMessage)};
constexpr Fields kCreateConnectionInfoRequestFields{
    "CreateConnectionInfoRequestV1",
    Member("endExistingConnections", &CreateConnectionInfoRequestV1::EndExistingConnections)};
constexpr Fields kConnectionInfoFields{"ConnectionInfoV1",
                                       Member("applicationVersion", &ConnectionInfoV1::ApplicationVersion),
                                       Member("authenticationTokenUris", &ConnectionInfoV1::AuthenticationTokenUris),
                                       Member("blobApiKey", &ConnectionInfoV1::BlobApiKey),
                                       Member("httpsCertificate", &ConnectionInfoV1::HttpsCertificate)};
// Both members are decoded with their own tables. A reply carrying only replyStatus still decodes,
// as the tests' status-only reply shows, since it yields the status error rather than a decode
// error.
constexpr Fields kCreateConnectionInfoReplyFields{
    "CreateConnectionInfoReplyV1",
    Member("connectionInfo", &CreateConnectionInfoReplyV1::ConnectionInfo, kConnectionInfoFields),
    Member("replyStatus", &CreateConnectionInfoReplyV1::ReplyStatus, kReplyStatusFields)};
constexpr Fields kHasConnectionInfoReplyFields{
    "HasExistingConnectionInfoReplyV1", Member("exists", &HasExistingConnectionInfoReplyV1::exists),
    Member("replyStatus", &HasExistingConnectionInfoReplyV1::ReplyStatus, kReplyStatusFields)};
constexpr Fields kUserDataRequestFields{"GetUserDataRequestV1",
                                        Member("componentId", &GetUserDataRequestV1::componentId)};
constexpr Fields kNamesFields{"Names", Member("name", &Names::Name), Member("fullName", &Names::fullName)};
// The key "tablespaces" fills TableSpaces and "password" fills Password. Both databases and
// tablespaces are lists whose elements are read one by one with kNamesFields.
constexpr Fields kUserDataReplyFields{"GetUserDataReplyV1",
                                      Member("replyStatus", &GetUserDataReplyV1::ReplyStatus, kReplyStatusFields),
                                      Member("host", &GetUserDataReplyV1::host),
                                      Member("port", &GetUserDataReplyV1::port),
                                      Member("username", &GetUserDataReplyV1::username),
                                      Member("password", &GetUserDataReplyV1::Password),
                                      Member("defaultTablespaceName", &GetUserDataReplyV1::DefaultTablespaceName),
                                      Member("databases", &GetUserDataReplyV1::databases, kNamesFields),
                                      Member("tablespaces", &GetUserDataReplyV1::TableSpaces, kNamesFields)};
constexpr Fields kCreateDatabaseRequestFields{"CreateDatabaseRequestV1",
                                              Member("componentId", &CreateDatabaseRequestV1::componentId),
                                              Member("name", &CreateDatabaseRequestV1::Name)};
constexpr Fields kCreateDatabaseReplyFields{
    "CreateDatabaseReplyV1", Member("replyStatus", &CreateDatabaseReplyV1::ReplyStatus, kReplyStatusFields),
    Member("fullName", &CreateDatabaseReplyV1::fullName)};
// Unlike the other request tables, these keys start with a capital letter, and that spelling is
// what goes out in the assign payload.
constexpr Fields kEventCategoryFields{"EventCategoryV1",
                                      Member("CategoriesToAssign", &EventCategoryV1::CategoriesToAssign),
                                      Member("EventId", &EventCategoryV1::EventId)};
constexpr Fields kAssignRequestFields{
    "AssignEventCategoryRequestV1",
    Member("eventCategories", &AssignEventCategoryRequestV1::eventCategories, kEventCategoryFields)};
// The server may send these keys in lower camel case, such as errorCode; they still match because
// reading ignores case.
constexpr Fields kAssignErrorFields{"AssignError", Member("Input", &AssignError::Input),
                                    Member("ErrorCode", &AssignError::ErrorCode)};
// AssignErrors is the nested list of per-entry failures for one event id.
constexpr Fields kAssignErrorsFields{
    "AssignEventCategoriesErrorsV1", Member("EventId", &AssignEventCategoriesErrorsV1::EventId),
    Member("AssignErrors", &AssignEventCategoriesErrorsV1::assignErrors, kAssignErrorFields)};
constexpr Fields kAssignReplyFields{
    "AssignEventCategoryReplyV1", Member("replyStatus", &AssignEventCategoryReplyV1::ReplyStatus, kReplyStatusFields),
    Member("assignEventCategoriesErrors", &AssignEventCategoryReplyV1::AssignEventCategoriesErrors,
           kAssignErrorsFields)};

}  // namespace

// Each overload only forwards to its table, so adding a record means adding a table plus a pair of
// overloads here and in the header.
Json ToJson(const ReplyStatusV1& v) { return kReplyStatusFields.Write(v); }
Json ToJson(const CreateConnectionInfoRequestV1& v) { return kCreateConnectionInfoRequestFields.Write(v); }
Json ToJson(const ConnectionInfoV1& v) { return kConnectionInfoFields.Write(v); }
Json ToJson(const CreateConnectionInfoReplyV1& v) { return kCreateConnectionInfoReplyFields.Write(v); }
Json ToJson(const HasExistingConnectionInfoReplyV1& v) { return kHasConnectionInfoReplyFields.Write(v); }
Json ToJson(const GetUserDataRequestV1& v) { return kUserDataRequestFields.Write(v); }
Json ToJson(const Names& v) { return kNamesFields.Write(v); }
Json ToJson(const GetUserDataReplyV1& v) { return kUserDataReplyFields.Write(v); }
Json ToJson(const CreateDatabaseRequestV1& v) { return kCreateDatabaseRequestFields.Write(v); }
Json ToJson(const CreateDatabaseReplyV1& v) { return kCreateDatabaseReplyFields.Write(v); }
Json ToJson(const EventCategoryV1& v) { return kEventCategoryFields.Write(v); }
Json ToJson(const AssignEventCategoryRequestV1& v) { return kAssignRequestFields.Write(v); }
Json ToJson(const AssignError& v) { return kAssignErrorFields.Write(v); }
Json ToJson(const AssignEventCategoriesErrorsV1& v) { return kAssignErrorsFields.Write(v); }
Json ToJson(const AssignEventCategoryReplyV1& v) { return kAssignReplyFields.Write(v); }

// Read fills the given record in place. A wrong JSON type throws utils::json::DecodeError, which
// sendRequest catches and turns into an error result.
void FromJson(const Json& j, ReplyStatusV1& out) { kReplyStatusFields.Read(j, out); }
void FromJson(const Json& j, CreateConnectionInfoRequestV1& out) { kCreateConnectionInfoRequestFields.Read(j, out); }
void FromJson(const Json& j, ConnectionInfoV1& out) { kConnectionInfoFields.Read(j, out); }
void FromJson(const Json& j, CreateConnectionInfoReplyV1& out) { kCreateConnectionInfoReplyFields.Read(j, out); }
void FromJson(const Json& j, HasExistingConnectionInfoReplyV1& out) { kHasConnectionInfoReplyFields.Read(j, out); }
void FromJson(const Json& j, GetUserDataRequestV1& out) { kUserDataRequestFields.Read(j, out); }
void FromJson(const Json& j, Names& out) { kNamesFields.Read(j, out); }
void FromJson(const Json& j, GetUserDataReplyV1& out) { kUserDataReplyFields.Read(j, out); }
void FromJson(const Json& j, CreateDatabaseRequestV1& out) { kCreateDatabaseRequestFields.Read(j, out); }
void FromJson(const Json& j, CreateDatabaseReplyV1& out) { kCreateDatabaseReplyFields.Read(j, out); }
void FromJson(const Json& j, EventCategoryV1& out) { kEventCategoryFields.Read(j, out); }
void FromJson(const Json& j, AssignEventCategoryRequestV1& out) { kAssignRequestFields.Read(j, out); }
void FromJson(const Json& j, AssignError& out) { kAssignErrorFields.Read(j, out); }
void FromJson(const Json& j, AssignEventCategoriesErrorsV1& out) { kAssignErrorsFields.Read(j, out); }
void FromJson(const Json& j, AssignEventCategoryReplyV1& out) { kAssignReplyFields.Read(j, out); }

}  // namespace olvaris::stavelin
