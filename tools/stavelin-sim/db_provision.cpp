/*
 * Answers the two provisioning NATS subjects against a real PostgreSQL server. StartDbProvisioning
 * parses options into settings and publishes one DbProvisioner through a mutex-guarded global.
 * ProvisionIfAsked copies that shared_ptr for each request, so a later StartDbProvisioning swaps
 * it without disturbing answers in flight. Each Answer method holds the provisioner's mutex, opens
 * a fresh Admin connection to the "postgres" database and escapes every name and value through
 * libpq. Failures come back as a replyStatus with code 1, or 2 for a missing role, rather than as
 * errors.
 */
#include "tools/stavelin-sim/db_provision.h"

#include <libpq-fe.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <vector>

#include "internal/utils/encoding.h"
#include "internal/utils/json.h"

namespace stavelinsim {

namespace json = olvaris::utils::json;
using olvaris::utils::Error;

namespace {

// Guards gProvisioner, which stays null until StartDbProvisioning succeeds; while it is null,
// ProvisionIfAsked does nothing.
std::mutex gProvisionerMu;
std::shared_ptr<DbProvisioner> gProvisioner;

Json Status(std::int64_t code, const std::string& message) {
  Json s = Json::object();
  s["statusCode"] = code;
  s["statusMessage"] = message;
  return s;
}

// Keys match case-insensitively and the first string-valued match wins. A missing or non-string
// value gives "", which SafeName then rejects.
std::string RequestText(const Json& req, std::string_view key) {
  if (!req.is_object()) return {};
  for (auto it = req.begin(); it != req.end(); ++it)
    if (json::EqualFold(it.key(), key) && it.value().is_string()) return it.value().get<std::string>();
  return {};
}

// Names the server accepts for components and databases.
bool SafeName(const std::string& s) {
  // Allows 1 to 40 characters of lower-case letters, digits and '_': "cam_01" passes, while
  // "Cam-01" and "" fail.
  if (s.empty() || s.size() > 40) return false;
  for (unsigned char c : s)
    if (!(std::islower(c) || std::isdigit(c) || c == '_')) return false;
  return true;
}

// One admin connection per request: requests are rare.
class Admin {
 public:
  // Constructing never fails outright; Check must be called before any query to learn whether the
  // connection came up within the 5-second connect timeout.
  explicit Admin(const DbProvisionSettings& s) {
    const std::string port = std::to_string(s.port);
    const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
    const char* values[] = {s.host.c_str(), port.c_str(), s.adminUser.c_str(), s.adminPassword.c_str(), "postgres", "5",
                            nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
  }
  ~Admin() { PQfinish(conn_); }
  Error Check() const {
    if (PQstatus(conn_) == CONNECTION_OK) return {};
    return Error(std::string("cannot connect to the database server: ") + PQerrorMessage(conn_));
  }
  std::string Ident(const std::string& s) {
    char* q = PQescapeIdentifier(conn_, s.c_str(), s.size());
    std::string out = q ? q : "\"\"";
    PQfreemem(q);
    return out;
  }
  std::string Literal(const std::string& s) {
    char* q = PQescapeLiteral(conn_, s.c_str(), s.size());
    std::string out = q ? q : "''";
    PQfreemem(q);
    return out;
  }
  // Rows of the first column.
  olvaris::utils::Result<std::vector<std::string>> Exec(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      Error e(std::string(PQresultErrorMessage(r)));
      PQclear(r);
      return e;
    }
    std::vector<std::string> rows;
    for (int i = 0; i < PQntuples(r); ++i) rows.emplace_back(PQgetvalue(r, i, 0));
    PQclear(r);
    return rows;
  }

 private:
  PGconn* conn_ = nullptr;
};

}  // namespace

DbProvisioner::DbProvisioner(DbProvisionSettings s) : s_(std::move(s)) {
  // The random password is fixed for the provisioner's lifetime, so every role in a run shares it,
  // and ALTER ROLE resets existing roles to it.
  if (s_.rolePassword.empty()) s_.rolePassword = "sim-" + olvaris::utils::RandomHex(12);
}

Json DbProvisioner::AnswerUser(const Json& request) {
  std::lock_guard lk(mu_);
  Json r = Json::object();
  const std::string component = RequestText(request, "componentId");
  if (!SafeName(component)) {
    r["replyStatus"] = Status(1, "invalid component id");
    return r;
  }
  // With prefix "t1_" and component "cam", the role is "t1_cam".
  const std::string role = s_.namePrefix + component;
  Admin db(s_);
  auto fail = [&](const Error& e) {
    r["replyStatus"] = Status(1, e.message());
    return r;
  };
  if (Error e = db.Check()) return fail(e);
  auto exists = db.Exec("SELECT 1 FROM pg_roles WHERE rolname = " + db.Literal(role));
  if (!exists.ok()) return fail(exists.error());
  // Choosing CREATE or ALTER from the lookup lets the request be repeated; a second call only
  // resets the password.
  const std::string verb = exists->empty() ? "CREATE ROLE " : "ALTER ROLE ";
  if (auto done = db.Exec(verb + db.Ident(role) + " LOGIN PASSWORD " + db.Literal(s_.rolePassword)); !done.ok())
    return fail(done.error());

  // The component's databases, by their short names.
  const std::string full = s_.namePrefix + component + "_";
  auto names =
      db.Exec("SELECT datname FROM pg_database WHERE starts_with(datname, " + db.Literal(full) + ") ORDER BY datname");
  if (!names.ok()) return fail(names.error());
  Json databases = Json::array();
  // The "<role>_" prefix is stripped for the short name: "t1_cam_events" becomes name "events",
  // with fullName "t1_cam_events".
  for (const auto& n : *names) databases.push_back(Json{{"name", n.substr(full.size())}, {"fullName", n}});

  r["replyStatus"] = Status(0, "");
  r["host"] = s_.host;
  r["port"] = s_.port;
  r["username"] = role;
  r["password"] = s_.rolePassword;
  r["defaultTablespaceName"] = "pg_default";
  r["databases"] = databases;
  r["tablespaces"] = Json::array({Json{{"name", "pg_default"}, {"fullName", "pg_default"}}});
  return r;
}

Json DbProvisioner::AnswerDatabase(const Json& request) {
  std::lock_guard lk(mu_);
  Json r = Json::object();
  const std::string component = RequestText(request, "componentId");
  const std::string name = RequestText(request, "name");
  if (!SafeName(component) || !SafeName(name)) {
    r["replyStatus"] = Status(1, "invalid component id or database name");
    return r;
  }
  const std::string role = s_.namePrefix + component;
  const std::string full = s_.namePrefix + component + "_" + name;
  Admin db(s_);
  auto fail = [&](const Error& e) {
    r["replyStatus"] = Status(1, e.message());
    return r;
  };
  if (Error e = db.Check()) return fail(e);
  auto roleRows = db.Exec("SELECT 1 FROM pg_roles WHERE rolname = " + db.Literal(role));
  if (!roleRows.ok()) return fail(roleRows.error());
  // Status 2 means the user request has not run for this component, since the database's owner
  // must already exist.
  if (roleRows->empty()) {
    r["replyStatus"] = Status(2, "no database user for component " + component);
    return r;
  }
  auto exists = db.Exec("SELECT 1 FROM pg_database WHERE datname = " + db.Literal(full));
  if (!exists.ok()) return fail(exists.error());
  // An existing database is answered with success and left unchanged.
  if (exists->empty()) {
    auto made = db.Exec("CREATE DATABASE " + db.Ident(full) + " OWNER " + db.Ident(role));
    if (!made.ok()) return fail(made.error());
  }
  r["replyStatus"] = Status(0, "");
  r["fullName"] = full;
  return r;
}

// Options are applied over the defaults in key order, and the first bad key or value aborts before
// anything is published. A successful call replaces any earlier provisioner.
Error StartDbProvisioning(const std::map<std::string, std::string>& options) {
  DbProvisionSettings s;
  for (const auto& [k, v] : options) {
    if (k == "host") {
      s.host = v;
    } else if (k == "port") {
      char* end = nullptr;
      const long p = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || p <= 0 || p > 65535) return Error("bad --pg-port " + v);
      s.port = static_cast<int>(p);
    } else if (k == "admin-user") {
      s.adminUser = v;
    } else if (k == "admin-password") {
      s.adminPassword = v;
    } else if (k == "name-prefix") {
      // An empty prefix is allowed; a non-empty one must pass the same name rule as components.
      if (!v.empty() && !SafeName(v)) return Error("--pg-name-prefix takes lower-case letters, digits and _");
      s.namePrefix = v;
    } else if (k == "role-password") {
      s.rolePassword = v;
    } else {
      return Error("unknown argument --pg-" + k);
    }
  }
  auto p = std::make_shared<DbProvisioner>(s);
  std::lock_guard lk(gProvisionerMu);
  gProvisioner = std::move(p);
  std::printf("provisioning databases on %s:%d\n", s.host.c_str(), s.port);
  return {};
}

void ProvisionIfAsked(const std::string& subject, const Json& section, const std::string& body, NatsAnswer& answer) {
  // Other subjects keep whatever answer the NATS side already built.
  if (subject != kSubjectDbmsUser && subject != kSubjectDbmsDatabase) return;
  std::shared_ptr<DbProvisioner> p;
  {
    std::lock_guard lk(gProvisionerMu);
    p = gProvisioner;
  }
  if (!p) return;
  // A scenario reply for this subject wins, and provisioning is skipped.
  if (section.is_object()) {
    auto replies = section.find("replies");
    if (replies != section.end() && replies->is_object() && replies->contains(subject)) return;
  }
  // An unparsable body becomes an empty object, whose missing componentId produces the status-1
  // "invalid" reply.
  auto parsed = json::Parse(body);
  const Json req = parsed.ok() ? *parsed : Json::object();
  const Json reply = subject == kSubjectDbmsUser ? p->AnswerUser(req) : p->AnswerDatabase(req);
  answer.payload = json::Write(reply);
}

}  // namespace stavelinsim
