#include "internal/stavelin/nats_records.h"

#include "internal/stavelin/record_json.h"

namespace olvaris::stavelin {

using utils::json::DecodeError;
using utils::json::Json;
using utils::json::ObjectReader;

namespace {

Json MapOf(const std::map<std::string, std::string>& m) {
  Json o = Json::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}

// A JSON object of texts into a map (keys as written).
void ReadMap(const ObjectReader& r, std::string_view key, std::map<std::string, std::string>& out) {
  const Json* o = r.Object(key);
  if (o == nullptr) return;
  out.clear();
  for (auto it = o->begin(); it != o->end(); ++it) {
    if (it.value().is_null()) continue;
    if (!it.value().is_string()) r.Fail(std::string(key) + "." + it.key(), it.value(), "string");
    out[it.key()] = it.value().get<std::string>();
  }
}

}  // namespace

Json ToJson(const ReplyStatusV1& v) {
  Json j = Json::object();
  j["statusCode"] = v.StatusCode;
  j["statusMessage"] = v.StatusMessage;
  return j;
}

Json ToJson(const CreateConnectionInfoRequestV1& v) {
  Json j = Json::object();
  j["endExistingConnections"] = v.EndExistingConnections;
  return j;
}

Json ToJson(const ConnectionInfoV1& v) {
  Json j = Json::object();
  j["applicationVersion"] = v.ApplicationVersion;
  j["authenticationTokenUris"] = v.AuthenticationTokenUris;
  j["blobApiKey"] = v.BlobApiKey;
  j["httpsCertificate"] = v.HttpsCertificate;
  return j;
}

Json ToJson(const CreateConnectionInfoReplyV1& v) {
  Json j = Json::object();
  j["connectionInfo"] = ToJson(v.ConnectionInfo);
  j["replyStatus"] = ToJson(v.ReplyStatus);
  return j;
}

Json ToJson(const HasExistingConnectionInfoReplyV1& v) {
  Json j = Json::object();
  j["exists"] = v.Exists;
  j["replyStatus"] = ToJson(v.ReplyStatus);
  return j;
}

Json ToJson(const GetUserDataRequestV1& v) {
  Json j = Json::object();
  j["componentId"] = v.ComponentId;
  return j;
}

Json ToJson(const Names& v) {
  Json j = Json::object();
  j["name"] = v.Name;
  j["fullName"] = v.FullName;
  return j;
}

Json ToJson(const GetUserDataReplyV1& v) {
  Json j = Json::object();
  j["replyStatus"] = ToJson(v.ReplyStatus);
  j["host"] = v.Host;
  j["port"] = v.Port;
  j["username"] = v.Username;
  j["password"] = v.Password;
  j["defaultTablespaceName"] = v.DefaultTablespaceName;
  j["databases"] = ArrayOf(v.Databases);
  j["tablespaces"] = ArrayOf(v.TableSpaces);
  return j;
}

Json ToJson(const CreateDatabaseRequestV1& v) {
  Json j = Json::object();
  j["componentId"] = v.ComponentId;
  j["name"] = v.Name;
  return j;
}

Json ToJson(const CreateDatabaseReplyV1& v) {
  Json j = Json::object();
  j["replyStatus"] = ToJson(v.ReplyStatus);
  j["fullName"] = v.FullName;
  return j;
}

Json ToJson(const EventCategoryV1& v) {
  Json j = Json::object();
  j["CategoriesToAssign"] = MapOf(v.CategoriesToAssign);
  j["EventId"] = v.EventId;
  return j;
}

Json ToJson(const AssignEventCategoryRequestV1& v) {
  Json j = Json::object();
  j["eventCategories"] = ArrayOf(v.EventCategories);
  return j;
}

Json ToJson(const AssignError& v) {
  Json j = Json::object();
  j["Input"] = MapOf(v.Input);
  j["ErrorCode"] = v.ErrorCode;
  return j;
}

Json ToJson(const AssignEventCategoriesErrorsV1& v) {
  Json j = Json::object();
  j["EventId"] = v.EventId;
  j["AssignErrors"] = ArrayOf(v.AssignErrors);
  return j;
}

Json ToJson(const AssignEventCategoryReplyV1& v) {
  Json j = Json::object();
  j["replyStatus"] = ToJson(v.ReplyStatus);
  j["assignEventCategoriesErrors"] = ArrayOf(v.AssignEventCategoriesErrors);
  return j;
}

void FromJson(const Json& j, ReplyStatusV1& out) {
  ObjectReader r(j, "ReplyStatusV1");
  r.Int64("statusCode", out.StatusCode);
  r.String("statusMessage", out.StatusMessage);
}

void FromJson(const Json& j, CreateConnectionInfoRequestV1& out) {
  ObjectReader r(j, "CreateConnectionInfoRequestV1");
  r.Bool("endExistingConnections", out.EndExistingConnections);
}

void FromJson(const Json& j, ConnectionInfoV1& out) {
  ObjectReader r(j, "ConnectionInfoV1");
  r.String("applicationVersion", out.ApplicationVersion);
  r.StringList("authenticationTokenUris", out.AuthenticationTokenUris);
  r.String("blobApiKey", out.BlobApiKey);
  r.String("httpsCertificate", out.HttpsCertificate);
}

void FromJson(const Json& j, CreateConnectionInfoReplyV1& out) {
  ObjectReader r(j, "CreateConnectionInfoReplyV1");
  ReadObject(r, "connectionInfo", out.ConnectionInfo);
  ReadObject(r, "replyStatus", out.ReplyStatus);
}

void FromJson(const Json& j, HasExistingConnectionInfoReplyV1& out) {
  ObjectReader r(j, "HasExistingConnectionInfoReplyV1");
  r.Bool("exists", out.Exists);
  ReadObject(r, "replyStatus", out.ReplyStatus);
}

void FromJson(const Json& j, GetUserDataRequestV1& out) {
  ObjectReader r(j, "GetUserDataRequestV1");
  r.String("componentId", out.ComponentId);
}

void FromJson(const Json& j, Names& out) {
  ObjectReader r(j, "Names");
  r.String("name", out.Name);
  r.String("fullName", out.FullName);
}

void FromJson(const Json& j, GetUserDataReplyV1& out) {
  ObjectReader r(j, "GetUserDataReplyV1");
  ReadObject(r, "replyStatus", out.ReplyStatus);
  r.String("host", out.Host);
  r.Int64("port", out.Port);
  r.String("username", out.Username);
  r.String("password", out.Password);
  r.String("defaultTablespaceName", out.DefaultTablespaceName);
  ReadArray(r, "databases", out.Databases);
  ReadArray(r, "tablespaces", out.TableSpaces);
}

void FromJson(const Json& j, CreateDatabaseRequestV1& out) {
  ObjectReader r(j, "CreateDatabaseRequestV1");
  r.String("componentId", out.ComponentId);
  r.String("name", out.Name);
}

void FromJson(const Json& j, CreateDatabaseReplyV1& out) {
  ObjectReader r(j, "CreateDatabaseReplyV1");
  ReadObject(r, "replyStatus", out.ReplyStatus);
  r.String("fullName", out.FullName);
}

void FromJson(const Json& j, EventCategoryV1& out) {
  ObjectReader r(j, "EventCategoryV1");
  ReadMap(r, "CategoriesToAssign", out.CategoriesToAssign);
  r.Int64("EventId", out.EventId);
}

void FromJson(const Json& j, AssignEventCategoryRequestV1& out) {
  ObjectReader r(j, "AssignEventCategoryRequestV1");
  ReadArray(r, "eventCategories", out.EventCategories);
}

void FromJson(const Json& j, AssignError& out) {
  ObjectReader r(j, "AssignError");
  ReadMap(r, "Input", out.Input);
  r.Int64("ErrorCode", out.ErrorCode);
}

void FromJson(const Json& j, AssignEventCategoriesErrorsV1& out) {
  ObjectReader r(j, "AssignEventCategoriesErrorsV1");
  r.Int64("EventId", out.EventId);
  ReadArray(r, "AssignErrors", out.AssignErrors);
}

void FromJson(const Json& j, AssignEventCategoryReplyV1& out) {
  ObjectReader r(j, "AssignEventCategoryReplyV1");
  ReadObject(r, "replyStatus", out.ReplyStatus);
  ReadArray(r, "assignEventCategoriesErrors", out.AssignEventCategoriesErrors);
}

}  // namespace olvaris::stavelin
