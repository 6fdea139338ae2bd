/*
 * Implements the CAD database client: connection settings built from credentials, and a ClientImpl
 * that owns a Pool plus the sqlc queries bound to it. Single stores run one query and log a
 * failure. Batch stores run the sqlc batch query and log each failed row with the same message as
 * its single store. StoreMatched stores dispatches, then their events, then the links between
 * them, in one transaction on one leased connection, and falls back to row-by-row stores under
 * savepoints when a kind's statement fails. The base Client forms build the same outcomes from the
 * single stores, one call per row.
 */
#include "internal/db/client.h"

#include "internal/db/migrate.h"
#include "internal/log/log.h"
#include "internal/utils/json.h"
#include "internal/utils/strings.h"

namespace olvaris::db {
// Rejects a port outside 1..65535 before building anything: the default 0 of an unfilled
// Credentials gives "invalid database port 0".
utils::Result<ConnectParams> MakeConnectParams(const Credentials& c, std::string_view database) {
  if (c.port < 1 || c.port > 65535) return utils::Error("invalid database port " + std::to_string(c.port));
  ConnectParams p;
  p.settings = {
      {"user", c.username},
      {"password", c.Password},
      {"host", c.host},
      {"port", std::to_string(c.port)},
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

// A bad port is logged here and its error returned, and no pool is made.
utils::Result<std::shared_ptr<ClientImpl>> NewClient(const Credentials& c, const ClientOptions& opts) {
  auto params = MakeConnectParams(c, opts.database);
  if (!params) {
    log::Error("failed to create database pool:", params.error());
    return params.error();
  }
  return std::make_shared<ClientImpl>(std::move(*params), opts.pool);
}

// std::map iterates its keys in ascending order, so {"b":"2","a":"1"} becomes {"a":"1","b":"2"}.
// Any exception from building or writing the object comes back as an error carrying its what()
// text.
utils::Result<std::string> CategoryActionJson(const std::map<std::string, std::string>& input) {
  try {
    utils::json::Json obj = utils::json::Json::object();
    for (const auto& [k, v] : input) obj[k] = v;  // std::map: ascending names
    return utils::json::Write(obj);
  } catch (const std::exception& e) {
    return utils::Error(e.what());
  }
}

// pool_ is declared before queries_, so it is built first and queries_ binds to a constructed
// pool. Swapping the two declarations would bind the queries to a pool that does not exist yet.
ClientImpl::ClientImpl(ConnectParams params, const PoolOptions& opts)
    : pool_(std::move(params), opts), queries_(sqlc::New(pool_)) {}

void ClientImpl::Close() { pool_.Close(); }

utils::Error ClientImpl::CreateSchema() { return queries_.CreateSchema(); }

// The lease is held until return, so the migrations and the vacuum after them run on one
// connection.
utils::Error ClientImpl::Migrate() {
  auto lease = pool_.Acquire();
  if (!lease) return lease.error();
  auto migrator = Migrator::New(**lease, kVersionTable);
  if (!migrator) return migrator.error();
  auto migrations = LoadMigrations(getMigrationsFS());
  if (!migrations) return migrations.error();
  // A database without the version table is at version 0.
  const auto before = migrator->CurrentVersion();
  if (auto err = migrator->Migrate(*migrations)) return err;
  auto version = migrator->CurrentVersion();
  // A failed read of the version after migrating is only logged; Migrate still returns success.
  if (version) {
    log::Info("migrations applied successfully, current version: " + std::to_string(*version));
  } else {
    log::Info("failed to get current migration version after migration");
  }
  // A migration may rewrite a table, which leaves no page marked visible:
  // index-only scans would read the table until autovacuum came by, which
  // an unchanging table does not bring on. VACUUM cannot run inside the
  // migrations' transactions.
  if (version && (!before || *before < *version)) {
    // Vacuums only when the version moved up. Before 3 and after 5 vacuums, an empty before and
    // after 1 vacuums, and 5 then 5 does not.
    auto vacuum =
        (*lease)->Exec("VACUUM (ANALYZE) cad.dispatches, cad.eventdispatches, cad.categorizedevents, cad.events");
    // A failed vacuum is only logged, and Migrate still succeeds because the migrations themselves
    // returned no error.
    if (!vacuum) log::Error("vacuum after migrating failed", vacuum.error());
  }
  return {};
}

utils::Result<std::int64_t> ClientImpl::StoreSync(const utils::Time& t) { return queries_.CreateSync(t); }

utils::Error ClientImpl::FinishSync(std::int64_t id) { return queries_.FinishSync(id); }

utils::Result<sqlc::SyncResumeState> ClientImpl::GetSyncResumeState() { return queries_.GetSyncResumeState(); }

namespace {

// Positional aggregate initialisation: the order must match the fields of CreateDispatchParams.
// Several of them are strings, so a reordering there would swap values without a compile error.
sqlc::CreateDispatchParams DispatchParams(const sqlc::CadDispatch& d) {
  return {d.DispatchNumber, d.DispatchTime, d.ClearanceTime, d.Officer, d.CaseNumber, d.Category, d.MetaData};
}
sqlc::CreateOrUpdateCadEventParams CadEventParams(const sqlc::CadEvent& e) {
  return {e.EventID, e.StartTime, e.EndTime, e.CameraID};
}

// The log lines of failed stores, the same for single and batch stores.
void LogDispatchFailure(const sqlc::CadDispatch& d, const utils::Error& err) {
  // The dispatch's text form goes into the message, so single and batch failures log the same line
  // for the same row.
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

// Runs one query, logs a failure through the shared helper and hands the result back unchanged.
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

// An Error here is truthy when the store failed; an empty Error means success.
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

// Converts the pointers to params in order and runs the sqlc batch. Result i belongs to rows[i],
// which the logging loop relies on.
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
  // The rows already are the query's params, so they go to the batch unchanged.
  auto errs = queries_.CreateEventDispatches(rows);
  for (std::size_t i = 0; i < errs.size(); ++i)
    if (errs[i]) LogEventDispatchFailure(rows[i], errs[i]);
  return errs;
}

std::vector<utils::Error> ClientImpl::StoreCategorizedEvents(
    const std::vector<sqlc::CreateCategorizedEventParams>& rows) {
  // An empty input makes no query at all.
  if (rows.empty()) return {};
  // The batch call returns an Error that is empty on success, and then every row is reported with
  // an empty Error. When the batch fails, its own error is not logged; CreateCategorizedEvents
  // tries the rows again, and each row that fails is logged on its own.
  if (!queries_.CreateCategorizedEventBatch(rows)) return std::vector<utils::Error>(rows.size());
  auto errs = queries_.CreateCategorizedEvents(rows);
  for (std::size_t i = 0; i < errs.size(); ++i)
    if (errs[i]) LogCategorizedEventFailure(rows[i], errs[i]);
  return errs;
}

namespace {

// The statements of StoreMatched on one connection inside its transaction.
class MatchedTx {
 public:
  // The queries are bound to this one connection, so every statement runs inside the transaction
  // that StoreMatched began on it.
  explicit MatchedTx(Conn& c) : conn_(c), queries_(sqlc::New(c)) {}

  // Runs `batch` under a savepoint; when it fails, `row(i)` for every row
  // under a savepoint of its own, keeping the rows that succeed. `failed(i,
  // err)` hears of each failing row. An error when the transaction itself
  // failed: nothing of it will be stored.
  template <class Batch, class Row, class Failed>
  utils::Error Step(std::size_t n, Batch batch, Row row, Failed failed) {
    // With no rows there is no savepoint and no statement.
    if (n == 0) return {};
    if (auto err = Savepoint()) return err;
    // The batch succeeded, and releasing the savepoint keeps its rows.
    if (!batch()) return Release();
    // After a failed statement, PostgreSQL refuses further statements in the transaction until it
    // rolls back to a savepoint. So the batch is undone before the rows are tried one by one.
    if (auto err = Undo()) return err;
    for (std::size_t i = 0; i < n; ++i) {
      if (auto err = Savepoint()) return err;
      if (utils::Error err = row(i)) {
        // A failed undo means the transaction cannot go on; the error ends StoreMatched with
        // nothing stored.
        if (auto lost = Undo()) return lost;
        // A single failure that is not the row's own is enough to clear RowFaultsOnly for the
        // whole transaction.
        if (!RowsOwnFault(err)) rowFaultsOnly_ = false;
        failed(i, err);
        continue;
      }
      if (auto err = Release()) return err;
    }
    return {};
  }

  utils::Error Exec(std::string_view sql) {
    auto r = conn_.Exec(sql);
    return r ? utils::Error() : r.error();
  }
  sqlc::Queries& queries() { return queries_; }
  bool RowFaultsOnly() const { return rowFaultsOnly_; }

 private:
  // A value the row brings (data exceptions and integrity violations, a NUL
  // byte refused before sending), rather than a failing server.
  static bool RowsOwnFault(const utils::Error& err) {
    const std::string& m = err.message();
    // Goes by the message text: SQLSTATE classes 22 and 23, such as "(SQLSTATE 22001)", or the
    // refusal of a NUL byte.
    return m.find("(SQLSTATE 22") != std::string::npos || m.find("(SQLSTATE 23") != std::string::npos ||
           m.find("NUL byte") != std::string::npos;
  }

  // One savepoint name serves every step. Each savepoint is released or rolled back before the
  // next one is set, so they never nest.
  utils::Error Savepoint() { return Exec("SAVEPOINT batch_step"); }
  utils::Error Release() { return Exec("RELEASE SAVEPOINT batch_step"); }
  utils::Error Undo() {
    // Checked first, so a lost connection gives its own error instead of a failed rollback
    // statement.
    if (!conn_.Connected()) return utils::Error("connection to the database lost");
    // Rolls back to the savepoint and then drops it, both in one Exec.
    return Exec("ROLLBACK TO SAVEPOINT batch_step; RELEASE SAVEPOINT batch_step");
  }

  Conn& conn_;
  sqlc::Queries queries_;
  bool rowFaultsOnly_ = true;
};

}  // namespace

MatchedOutcome ClientImpl::StoreMatched(const std::vector<MatchedDispatch>& batch) {
  MatchedOutcome out;
  // Every dispatch starts as "not stored"; only a successful commit replaces these with ids.
  out.dispatchIds.assign(batch.size(), utils::Error("not stored"));
  out.events.resize(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i)
    for (const auto& e : *batch[i].events) out.events[i].push_back({e.EventID, false, false});
  // An empty batch returns before leasing a connection.
  if (batch.empty()) return out;

  // Marks the dispatches already logged by their own row failure, so failAll does not log them a
  // second time.
  std::vector<bool> logged(batch.size(), false);
  // Everything of the transaction is undone: every dispatch failed.
  const auto failAll = [&](const utils::Error& err) {
    out.rowFaultsOnly = false;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!logged[i]) LogDispatchFailure(*batch[i].dispatch, err);
      out.dispatchIds[i] = err;
      for (auto& e : out.events[i]) e.stored = e.linked = false;
    }
    return std::move(out);
  };

  auto lease = pool_.Acquire();
  if (!lease) return failAll(lease.error());
  MatchedTx tx(**lease);
  if (auto err = tx.Exec("BEGIN")) return failAll(err);

  std::vector<sqlc::CreateDispatchParams> dispatches;
  dispatches.reserve(batch.size());
  for (const auto& m : batch) dispatches.push_back(DispatchParams(*m.dispatch));
  // Filled either whole by the batch result or entry by entry by the per-row stores; a failed row
  // keeps 0.
  std::vector<std::int64_t> ids(batch.size(), 0);
  // Only a per-row failure clears an entry.
  std::vector<bool> stored(batch.size(), true);
  utils::Error err = tx.Step(
      dispatches.size(),
      [&]() -> utils::Error {
        auto r = tx.queries().CreateDispatchBatch(dispatches);
        if (!r) return r.error();
        // One id per dispatch, in order, replacing the zeros.
        ids = std::move(*r);
        return {};
      },
      [&](std::size_t i) -> utils::Error {
        auto id = tx.queries().CreateDispatch(dispatches[i]);
        if (!id) return id.error();
        ids[i] = *id;
        return {};
      },
      [&](std::size_t i, const utils::Error& e) {
        LogDispatchFailure(*batch[i].dispatch, e);
        logged[i] = true;
        stored[i] = false;
        out.dispatchIds[i] = e;
      });
  if (err) return failAll(err);

  // The events of the stored dispatches, and where each belongs.
  std::vector<sqlc::CreateOrUpdateCadEventParams> events;
  // owner[j] gives the dispatch index and the event index within it for events[j], so a failing
  // row of the flat list leads back to its outcome entry.
  std::vector<std::pair<std::size_t, std::size_t>> owner;  // dispatch, event of it
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!stored[i]) continue;
    for (std::size_t k = 0; k < batch[i].events->size(); ++k) {
      events.push_back(CadEventParams((*batch[i].events)[k]));
      owner.emplace_back(i, k);
      // Set before the step; the failure callback clears it for events that fail.
      out.events[i][k].stored = true;
    }
  }
  err = tx.Step(
      events.size(), [&] { return tx.queries().CreateOrUpdateCadEventBatch(events); },
      [&](std::size_t j) {
        auto id = tx.queries().CreateOrUpdateCadEvent(events[j]);
        return id ? utils::Error() : id.error();
      },
      [&](std::size_t j, const utils::Error& e) {
        LogCadEventFailure(events[j], e);
        out.events[owner[j].first][owner[j].second].stored = false;
      });
  if (err) return failAll(err);

  std::vector<sqlc::CreateEventDispatchParams> links;
  std::vector<std::pair<std::size_t, std::size_t>> linkOwner;
  for (const auto& [i, k] : owner) {
    if (!out.events[i][k].stored) continue;
    // The link pairs the dispatch id just stored with the event's own EventID from the input.
    links.push_back({ids[i], out.events[i][k].eventId});
    linkOwner.emplace_back(i, k);
    // Likewise set ahead and cleared by the failure callback.
    out.events[i][k].linked = true;
  }
  err = tx.Step(
      links.size(), [&] { return tx.queries().CreateEventDispatchBatch(links); },
      [&](std::size_t j) { return tx.queries().CreateEventDispatch(links[j]); },
      [&](std::size_t j, const utils::Error& e) {
        LogEventDispatchFailure(links[j], e);
        out.events[linkOwner[j].first][linkOwner[j].second].linked = false;
      });
  if (err) return failAll(err);

  // A failed COMMIT loses everything, so it is handled like any other failure of the transaction.
  if (auto commit = tx.Exec("COMMIT")) return failAll(commit);
  out.rowFaultsOnly = tx.RowFaultsOnly();
  for (std::size_t i = 0; i < batch.size(); ++i)
    if (stored[i]) out.dispatchIds[i] = ids[i];
  return out;
}

// Runs the three batch stores in turn, with no transaction around them, and fills the same outcome
// shape as ClientImpl.
MatchedOutcome Client::StoreMatched(const std::vector<MatchedDispatch>& batch) {
  MatchedOutcome out;
  std::vector<const sqlc::CadDispatch*> toStore;
  toStore.reserve(batch.size());
  for (const auto& m : batch) toStore.push_back(m.dispatch);
  out.dispatchIds = StoreDispatches(toStore);
  out.events.resize(batch.size());

  std::vector<const sqlc::CadEvent*> events;
  std::vector<std::pair<std::size_t, std::size_t>> owner;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    for (std::size_t k = 0; k < batch[i].events->size(); ++k) {
      const auto& e = (*batch[i].events)[k];
      out.events[i].push_back({e.EventID, false, false});
      // The events of a failed dispatch are listed in the outcome with both flags false but are
      // not sent.
      if (!out.dispatchIds[i]) continue;
      events.push_back(&e);
      owner.emplace_back(i, k);
    }
  }
  const auto eventIds = StoreCadEvents(events);
  std::vector<sqlc::CreateEventDispatchParams> links;
  std::vector<std::pair<std::size_t, std::size_t>> linkOwner;
  for (std::size_t j = 0; j < events.size(); ++j) {
    if (!eventIds[j]) continue;
    const auto [i, k] = owner[j];
    out.events[i][k].stored = true;
    // The link uses the id that StoreCadEvents returned for the event, paired with the dispatch's
    // stored id.
    links.push_back({*out.dispatchIds[i], *eventIds[j]});
    linkOwner.push_back(owner[j]);
  }
  const auto linked = StoreEventDispatches(links);
  for (std::size_t j = 0; j < links.size(); ++j)
    if (!linked[j]) out.events[linkOwner[j].first][linkOwner[j].second].linked = true;
  // Each row on its own: a failure may be the row's or the database's.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // This form cannot tell a row's fault from the database's, so any dispatch or event left out
    // clears rowFaultsOnly.
    bool all = out.dispatchIds[i].ok();
    for (const auto& e : out.events[i]) all = all && e.stored && e.linked;
    if (!all) out.rowFaultsOnly = false;
  }
  return out;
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
  // Unpacks each params record into the two ids the single store takes.
  for (const auto& r : rows) out.push_back(StoreEventDispatch(r.DispatchID, r.EventID));
  return out;
}

std::vector<utils::Error> Client::StoreCategorizedEvents(const std::vector<sqlc::CreateCategorizedEventParams>& rows) {
  std::vector<utils::Error> out;
  out.reserve(rows.size());
  // The single store takes the sync id before the category, unlike the order of the params record.
  for (const auto& r : rows) out.push_back(StoreCategorizedEvent(r.EventID, r.SyncID, r.Category));
  return out;
}

// An input that cannot be written as JSON is logged, and the row is still stored with an empty
// action.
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

// Logs a failure with the same text as GetCadRecordings.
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

// Passes the query result through without logging.
utils::Result<sqlc::CadSync> ClientImpl::GetCadSync() { return queries_.GetCadSync(); }

}  // namespace olvaris::db
