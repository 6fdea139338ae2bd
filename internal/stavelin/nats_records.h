/*
 * Declares the request and reply records exchanged with the Stavelin server over NATS, with one
 * ToJson and one FromJson overload for each record. Replies nest a ReplyStatusV1 and, for some
 * services, lists of other records, so decoding a reply fills these structs level by level. Member
 * names do not follow one spelling style, and the JSON key each member uses is set in its record's
 * field table, not here.
 */
#pragma once
// Records of the Stavelin server's NATS services. ToJson writes the keys as
// the server expects them; FromJson reads with the shared JSON rules (letter
// case ignored, null = absent, unknown keys ignored, wrong type throws
// utils::json::DecodeError).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "internal/utils/json.h"

namespace olvaris::stavelin {

// The status part of every NATS answer of the server; 0 is success.
struct ReplyStatusV1 {
  // Held as int64 so any code the server sends fits. A nonzero code makes most operations fail,
  // while the assign operation returns it inside the reply instead.
  std::int64_t StatusCode = 0;
  std::string StatusMessage;
};

struct CreateConnectionInfoRequestV1 {
  // Sent as endExistingConnections, and the tests set it from CreateConnectionInfo's second
  // argument.
  bool EndExistingConnections = false;
};

struct ConnectionInfoV1 {
  std::string ApplicationVersion;
  // Read as a JSON list and passed on unchanged into the connection file's AuthenticationTokenUri.
  std::vector<std::string> AuthenticationTokenUris;
  std::string BlobApiKey;
  std::string HttpsCertificate;  // base64 of the server certificate's PEM text
};

struct CreateConnectionInfoReplyV1 {
  ConnectionInfoV1 ConnectionInfo;
  ReplyStatusV1 ReplyStatus;
};

struct HasExistingConnectionInfoReplyV1 {
  // Only counts when ReplyStatus is 0, because a failing status turns the check into an error
  // whatever this flag says.
  bool exists = false;
  ReplyStatusV1 ReplyStatus;
};

struct GetUserDataRequestV1 {
  std::string componentId;
};

struct Names {
  std::string Name;  // short name
  std::string fullName;
};

// Carries the database password: never log it.
struct GetUserDataReplyV1 {
  ReplyStatusV1 ReplyStatus;
  std::string host;
  // Read as a JSON number, so a reply with a string port fails to decode, as one of the tests'
  // broken replies shows.
  std::int64_t port = 0;
  std::string username;
  std::string Password;
  std::string DefaultTablespaceName;
  std::vector<Names> databases;
  std::vector<Names> TableSpaces;
};

struct CreateDatabaseRequestV1 {
  std::string componentId;
  // The short name sent in the request; the reply's fullName is the name the server gives the
  // created database.
  std::string Name;
};

struct CreateDatabaseReplyV1 {
  ReplyStatusV1 ReplyStatus;
  std::string fullName;
};

struct EventCategoryV1 {
  std::map<std::string, std::string> CategoriesToAssign;  // category -> action
  std::int64_t EventId = 0;                               // the server's recorded-event id
};

struct AssignEventCategoryRequestV1 {
  std::vector<EventCategoryV1> eventCategories;
};

struct AssignError {
  std::map<std::string, std::string> Input;  // the entry that failed
  std::int64_t ErrorCode = 0;
};

struct AssignEventCategoriesErrorsV1 {
  // Matches an EventId sent in the request, so the caller can tell which event these failures
  // belong to.
  std::int64_t EventId = 0;
  std::vector<AssignError> assignErrors;
};

struct AssignEventCategoryReplyV1 {
  ReplyStatusV1 ReplyStatus;
  std::vector<AssignEventCategoriesErrorsV1> AssignEventCategoriesErrors;
};

// Each writer forwards to one constexpr field table in nats_records.cpp, so a record's keys are
// defined in one place.
utils::json::Json ToJson(const ReplyStatusV1& v);
utils::json::Json ToJson(const CreateConnectionInfoRequestV1& v);
utils::json::Json ToJson(const ConnectionInfoV1& v);
utils::json::Json ToJson(const CreateConnectionInfoReplyV1& v);
utils::json::Json ToJson(const HasExistingConnectionInfoReplyV1& v);
utils::json::Json ToJson(const GetUserDataRequestV1& v);
utils::json::Json ToJson(const Names& v);
utils::json::Json ToJson(const GetUserDataReplyV1& v);
utils::json::Json ToJson(const CreateDatabaseRequestV1& v);
utils::json::Json ToJson(const CreateDatabaseReplyV1& v);
utils::json::Json ToJson(const EventCategoryV1& v);
utils::json::Json ToJson(const AssignEventCategoryRequestV1& v);
utils::json::Json ToJson(const AssignError& v);
utils::json::Json ToJson(const AssignEventCategoriesErrorsV1& v);
utils::json::Json ToJson(const AssignEventCategoryReplyV1& v);

// sendRequest calls the overload matching its Reply type, chosen by overload resolution on the out
// parameter.
void FromJson(const utils::json::Json& j, ReplyStatusV1& out);
void FromJson(const utils::json::Json& j, CreateConnectionInfoRequestV1& out);
void FromJson(const utils::json::Json& j, ConnectionInfoV1& out);
void FromJson(const utils::json::Json& j, CreateConnectionInfoReplyV1& out);
void FromJson(const utils::json::Json& j, HasExistingConnectionInfoReplyV1& out);
void FromJson(const utils::json::Json& j, GetUserDataRequestV1& out);
void FromJson(const utils::json::Json& j, Names& out);
void FromJson(const utils::json::Json& j, GetUserDataReplyV1& out);
void FromJson(const utils::json::Json& j, CreateDatabaseRequestV1& out);
void FromJson(const utils::json::Json& j, CreateDatabaseReplyV1& out);
void FromJson(const utils::json::Json& j, EventCategoryV1& out);
void FromJson(const utils::json::Json& j, AssignEventCategoryRequestV1& out);
void FromJson(const utils::json::Json& j, AssignError& out);
void FromJson(const utils::json::Json& j, AssignEventCategoriesErrorsV1& out);
void FromJson(const utils::json::Json& j, AssignEventCategoryReplyV1& out);

}  // namespace olvaris::stavelin
