#include "internal/db/client.h"

#include "internal/db/migrate.h"
#include "internal/log/log.h"
#include "internal/utils/json.h"
#include "internal/utils/strings.h"

namespace olvaris::db {
utils::Result<ConnectParams> MakeConnectParams(const Credentials& c, std::string_view database) {
  if (c.Port < 1 || c.Port > 65535) return utils::Error("invalid database port " + std::to_string(c.Port));
  ConnectParams p;
  p.settings = {
      {"user", c.Username},
      {"password", c.Password},
      {"host", c.Host},
      {"port", std::to_string(c.Port)},
      {"dbname", std::string(database)},
      {"application_name", "quembra_olvaris"},
      {"client_encoding", "UTF8"},
      // Times come back as "2026-01-27 12:36:11.5+00".
      {"options", "-c TimeZone=UTC -c DateStyle=ISO,YMD"},
      // Bounded waits for an unreachable or vanished server.
      {"connect_timeout", "10"},
      {"keepalives", "1"},
      {"keepalives_idle", "30"},
      {"keepalives_interval", "10"},
      {"keepalives_count", "3"},
  };
  p.secret = c.Password;
  return p;
}

utils::Result<std::shared_ptr<ClientImpl>> NewClient(const Credentials& c, const ClientOptions& opts) {
  auto params = MakeConnectParams(c, opts.database);
  if (!params) {
    log::Error("failed to create database pool:", params.error());
    return params.error();
  }
  return std::make_shared<ClientImpl>(std::move(*params), opts.pool);
}

utils::Result<std::string> CategoryActionJson(const std::map<std::string, std::string>& input) {
  try {
    utils::json::Json obj = utils::json::Json::object();
    for (const auto& [k, v] : input) obj[k] = v;  // std::map: ascending names
    return utils::json::Write(obj);
  } catch (const std::exception& e) {
    return utils::Error(e.what());
  }
}

ClientImpl::ClientImpl(ConnectParams params, const PoolOptions& opts)
    : pool_(std::move(params), opts), queries_(sqlc::New(pool_)) {}

void ClientImpl::Close() { pool_.Close(); }

utils::Error ClientImpl::CreateSchema() { return queries_.CreateSchema(); }

utils::Error ClientImpl::Migrate() {
  auto lease = pool_.Acquire();
  if (!lease) return lease.error();
  auto migrator = Migrator::New(**lease, kVersionTable);
  if (!migrator) return migrator.error();
  auto migrations = LoadMigrations(getMigrationsFS());
  if (!migrations) return migrations.error();
  if (auto err = migrator->Migrate(*migrations)) return err;
  auto version = migrator->CurrentVersion();
  if (version) {
    log::Info("migrations applied successfully, current version: " + std::to_string(*version));
  } else {
    log::Info("failed to get current migration version after migration");
  }
  return {};
}

utils::Result<std::int64_t> ClientImpl::StoreSync(const utils::Time& t) { return queries_.CreateSync(t); }

namespace {

sqlc::CreateDispatchParams DispatchParams(const sqlc::CadDispatch& d) {
  return {d.DispatchNumber, d.DispatchTime, d.ClearanceTime, d.Officer, d.CaseNumber, d.Category, d.MetaData};
}
sqlc::CreateOrUpdateCadEventParams CadEventParams(const sqlc::CadEvent& e) {
  return {e.EventID, e.StartTime, e.EndTime, e.CameraID};
}

// The log lines of failed stores, the same for single and batch stores.
void LogDispatchFailure(const sqlc::CadDispatch& d, const utils::Error& err) {
  log::Error("failed to store dispatch " + sqlc::ToText(d), err);
}
void LogCadEventFailure(const sqlc::CreateOrUpdateCadEventParams& p, const utils::Error& err) {
  log::Error("failed to store cadEvent data " + sqlc::ToText(p), err);
}
void LogEventDispatchFailure(const sqlc::CreateEventDispatchParams& p, const utils::Error& err) {
  log::Error("failed to store event dispatch for dispatchId:" + std::to_string(p.DispatchID) +
                 " eventId:" + std::to_string(p.EventID),
             err);
}
void LogCategorizedEventFailure(const sqlc::CreateCategorizedEventParams& p, const utils::Error& err) {
  log::Error("failed to store categorized event " + sqlc::ToText(p), err);
}

}  // namespace

utils::Result<std::int64_t> ClientImpl::StoreDispatch(const sqlc::CadDispatch& d) {
  auto id = queries_.CreateDispatch(DispatchParams(d));
  if (!id) LogDispatchFailure(d, id.error());
  return id;
}

utils::Result<std::int64_t> ClientImpl::StoreCadEvent(const sqlc::CadEvent& e) {
  const auto p = CadEventParams(e);
  auto id = queries_.CreateOrUpdateCadEvent(p);
  if (!id) LogCadEventFailure(p, id.error());
  return id;
}

utils::Error ClientImpl::StoreEventDispatch(std::int64_t dispatchId, std::int64_t eventId) {
  const sqlc::CreateEventDispatchParams p{dispatchId, eventId};
  auto err = queries_.CreateEventDispatch(p);
  if (err) LogEventDispatchFailure(p, err);
  return err;
}

utils::Error ClientImpl::StoreCategorizedEvent(std::int64_t eventId, std::optional<std::int64_t> syncId,
                                               const std::string& category) {
  sqlc::CreateCategorizedEventParams p{eventId, category, syncId};
  auto err = queries_.CreateCategorizedEvent(p);
  if (err) LogCategorizedEventFailure(p, err);
  return err;
}

std::vector<utils::Result<std::int64_t>> ClientImpl::StoreDispatches(
    const std::vector<const sqlc::CadDispatch*>& rows) {
  std::vector<sqlc::CreateDispatchParams> params;
  params.reserve(rows.size());
  for (const auto* d : rows) params.push_back(DispatchParams(*d));
  auto ids = queries_.CreateDispatches(params);
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (!ids[i]) LogDispatchFailure(*rows[i], ids[i].error());
  return ids;
}

std::vector<utils::Result<std::int64_t>> ClientImpl::StoreCadEvents(const std::vector<const sqlc::CadEvent*>& rows) {
  std::vector<sqlc::CreateOrUpdateCadEventParams> params;
  params.reserve(rows.size());
  for (const auto* e : rows) params.push_back(CadEventParams(*e));
  auto ids = queries_.CreateOrUpdateCadEvents(params);
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (!ids[i]) LogCadEventFailure(params[i], ids[i].error());
  return ids;
}

std::vector<utils::Error> ClientImpl::StoreEventDispatches(const std::vector<sqlc::CreateEventDispatchParams>& rows) {
  auto errs = queries_.CreateEventDispatches(rows);
  for (std::size_t i = 0; i < errs.size(); ++i)
    if (errs[i]) LogEventDispatchFailure(rows[i], errs[i]);
  return errs;
}

std::vector<utils::Error> ClientImpl::StoreCategorizedEvents(
    const std::vector<sqlc::CreateCategorizedEventParams>& rows) {
  auto errs = queries_.CreateCategorizedEvents(rows);
  for (std::size_t i = 0; i < errs.size(); ++i)
    if (errs[i]) LogCategorizedEventFailure(rows[i], errs[i]);
  return errs;
}

// The base forms: the single stores one after another.
std::vector<utils::Result<std::int64_t>> Client::StoreDispatches(const std::vector<const sqlc::CadDispatch*>& rows) {
  std::vector<utils::Result<std::int64_t>> out;
  out.reserve(rows.size());
  for (const auto* d : rows) out.push_back(StoreDispatch(*d));
  return out;
}

std::vector<utils::Result<std::int64_t>> Client::StoreCadEvents(const std::vector<const sqlc::CadEvent*>& rows) {
  std::vector<utils::Result<std::int64_t>> out;
  out.reserve(rows.size());
  for (const auto* e : rows) out.push_back(StoreCadEvent(*e));
  return out;
}

std::vector<utils::Error> Client::StoreEventDispatches(const std::vector<sqlc::CreateEventDispatchParams>& rows) {
  std::vector<utils::Error> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(StoreEventDispatch(r.DispatchID, r.EventID));
  return out;
}

std::vector<utils::Error> Client::StoreCategorizedEvents(const std::vector<sqlc::CreateCategorizedEventParams>& rows) {
  std::vector<utils::Error> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(StoreCategorizedEvent(r.EventID, r.SyncID, r.Category));
  return out;
}

utils::Error ClientImpl::StoreFailedCategorizedEvent(std::int64_t eventId, std::optional<std::int64_t> syncId,
                                                     const AssignError& e) {
  std::string action;
  if (auto json = CategoryActionJson(e.Input)) {
    action = *json;
  } else {
    log::Error("failed to convert input to json " + utils::MapText(e.Input), json.error());
  }
  sqlc::CreateFailedCategorizedEventParams p{eventId, action, e.ErrorCode, syncId};
  auto err = queries_.CreateFailedCategorizedEvent(p);
  if (err) log::Error("failed to store failedcategorizedevent " + sqlc::ToText(p), err);
  return err;
}

utils::Result<std::vector<sqlc::GetCadRecordingsRow>> ClientImpl::GetCadRecordings(
    const sqlc::GetCadRecordingsParams& p) {
  auto rows = queries_.GetCadRecordings(p);
  if (!rows) log::Error("failed to get cad events", rows.error());
  return rows;
}

utils::Result<std::int64_t> ClientImpl::GetCadRecordingsCount(const sqlc::GetNumberOfCadRecordingsParams& p) {
  auto n = queries_.GetNumberOfCadRecordings(p);
  if (!n) log::Error("failed to get cad events", n.error());
  return n;
}

utils::Result<std::vector<std::string>> ClientImpl::GetOfficers() {
  auto names = queries_.GetOfficers();
  if (!names) log::Error("failed to get officers", names.error());
  return names;
}

utils::Result<sqlc::CadSync> ClientImpl::GetCadSync() { return queries_.GetCadSync(); }

}  // namespace olvaris::db
