#pragma once
// The CAD database client: a connection pool, the named queries bound to it,
// schema creation, migrations and the store and read operations.
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db/pool.h"
#include "internal/sqlc/models.h"
#include "internal/sqlc/queries.h"
#include "internal/utils/error.h"

namespace olvaris::db {

// The component's database: the plug-in id, an underscore and "cad".
inline constexpr std::string_view DatabaseName = "quembra_olvaris_cad";

// Where and as whom to connect (the fields of the server's user-data reply).
struct Credentials {
  std::string host;
  std::int64_t port = 0;
  std::string username;
  std::string Password;
};

// Takes the credentials from any record with host, port, username and
// Password fields, such as the server's user-data reply.
template <class Reply>
requires requires(const Reply& r) {
  r.host;
  r.port;
  r.username;
  r.Password;
}
Credentials CredentialsFrom(const Reply& r) {
  return Credentials{std::string(r.host), static_cast<std::int64_t>(r.port), std::string(r.username),
                     std::string(r.Password)};
}

// A category assignment the server refused: category -> action, and its code.
struct AssignError {
  std::map<std::string, std::string> Input;
  std::int64_t ErrorCode = 0;
};

// A dispatch with the recorded events found for it; both outlive the store.
struct MatchedDispatch {
  const sqlc::CadDispatch* dispatch = nullptr;
  const std::vector<sqlc::CadEvent>* events = nullptr;
};

// Whether one event of a dispatch was stored, and its link to the dispatch.
struct StoredEvent {
  std::int64_t eventId = 0;
  bool stored = false;
  bool linked = false;
};

// What StoreMatched kept, per dispatch in the batch's order: its id (or why
// not; its events are then not stored) and the outcome of each of its events.
struct MatchedOutcome {
  std::vector<utils::Result<std::int64_t>> dispatchIds;
  std::vector<std::vector<StoredEvent>> events;
  // Every row left out was refused for its own values (a value too long, a
  // NUL byte): storing it again would fail again. False when the database
  // itself failed, or when the store cannot tell.
  bool rowFaultsOnly = true;
};

struct ClientOptions {
  std::string database = std::string(DatabaseName);
  PoolOptions pool;
};

// What the CAD integration uses of the client.
class Client {
 public:
  virtual ~Client() = default;
  virtual void Close() = 0;
  virtual utils::Error CreateSchema() = 0;
  virtual utils::Result<std::vector<sqlc::GetCadRecordingsRow>> GetCadRecordings(
      const sqlc::GetCadRecordingsParams& p) = 0;
  virtual utils::Result<std::int64_t> GetCadRecordingsCount(const sqlc::GetNumberOfCadRecordingsParams& p) = 0;
  virtual utils::Result<sqlc::CadSync> GetCadSync() = 0;
  virtual utils::Result<std::vector<std::string>> GetOfficers() = 0;
  virtual utils::Error Migrate() = 0;
  virtual utils::Result<std::int64_t> StoreCadEvent(const sqlc::CadEvent& e) = 0;
  // The three row stores below log their own failures; the error tells the
  // caller that a row is missing.
  virtual utils::Error StoreCategorizedEvent(std::int64_t eventId, std::optional<std::int64_t> syncId,
                                             const std::string& category) = 0;
  virtual utils::Result<std::int64_t> StoreDispatch(const sqlc::CadDispatch& d) = 0;
  virtual utils::Error StoreEventDispatch(std::int64_t dispatchId, std::int64_t eventId) = 0;
  virtual utils::Error StoreFailedCategorizedEvent(std::int64_t eventId, std::optional<std::int64_t> syncId,
                                                   const AssignError& err) = 0;
  virtual utils::Result<std::int64_t> StoreSync(const utils::Time& t) = 0;
  // Marks the sync record as finished: nothing of its file is left to store.
  virtual utils::Error FinishSync(std::int64_t id) = 0;
  virtual utils::Result<sqlc::SyncResumeState> GetSyncResumeState() = 0;

  // Many stores of one kind at once: one outcome per row, in order, each
  // with the outcome and the log line of its single store. These call the
  // single stores one by one; the database client sends them together.
  virtual std::vector<utils::Result<std::int64_t>> StoreDispatches(const std::vector<const sqlc::CadDispatch*>& rows);
  virtual std::vector<utils::Result<std::int64_t>> StoreCadEvents(const std::vector<const sqlc::CadEvent*>& rows);
  virtual std::vector<utils::Error> StoreEventDispatches(const std::vector<sqlc::CreateEventDispatchParams>& rows);
  virtual std::vector<utils::Error> StoreCategorizedEvents(const std::vector<sqlc::CreateCategorizedEventParams>& rows);
  // A matched batch: its dispatches, the events of the stored ones and the
  // links of the stored events, with the per-row outcome and log lines of
  // the stores above. This form calls them kind by kind; the database client
  // stores the batch in one transaction.
  virtual MatchedOutcome StoreMatched(const std::vector<MatchedDispatch>& batch);
};

class ClientImpl : public Client {
 public:
  ClientImpl(ConnectParams params, const PoolOptions& opts);

  // Closes the pool after the connections in use came back; later calls fail
  // with the closed-pool error. Safe to call twice.
  void Close() override;
  // Creates the schema cad when missing (the version table lives in it).
  utils::Error CreateSchema() override;
  // Migrates up on one pooled connection held for the whole run.
  utils::Error Migrate() override;

  // A failed store is logged; the id results then hold the error (id -1).
  utils::Result<std::int64_t> StoreSync(const utils::Time& t) override;  // not logged
  utils::Error FinishSync(std::int64_t id) override;                     // not logged
  utils::Result<sqlc::SyncResumeState> GetSyncResumeState() override;    // not logged
  utils::Result<std::int64_t> StoreDispatch(const sqlc::CadDispatch& d) override;
  utils::Result<std::int64_t> StoreCadEvent(const sqlc::CadEvent& e) override;
  utils::Error StoreEventDispatch(std::int64_t dispatchId, std::int64_t eventId) override;
  utils::Error StoreCategorizedEvent(std::int64_t eventId, std::optional<std::int64_t> syncId,
                                     const std::string& category) override;
  utils::Error StoreFailedCategorizedEvent(std::int64_t eventId, std::optional<std::int64_t> syncId,
                                           const AssignError& err) override;

  // One round trip per few hundred rows (Conn::RunEach).
  std::vector<utils::Result<std::int64_t>> StoreDispatches(const std::vector<const sqlc::CadDispatch*>& rows) override;
  std::vector<utils::Result<std::int64_t>> StoreCadEvents(const std::vector<const sqlc::CadEvent*>& rows) override;
  std::vector<utils::Error> StoreEventDispatches(const std::vector<sqlc::CreateEventDispatchParams>& rows) override;
  // One statement for all rows; when it fails, the rows one by one as above.
  std::vector<utils::Error> StoreCategorizedEvents(
      const std::vector<sqlc::CreateCategorizedEventParams>& rows) override;

  // One transaction, one statement per kind of row. When a kind's statement
  // fails, its rows are stored one by one, each under a savepoint, so that
  // only the failing rows are logged and left out; the rest commits
  // together. Should the transaction itself fail (a lost server, a failed
  // commit), nothing is stored and every dispatch not yet logged is.
  MatchedOutcome StoreMatched(const std::vector<MatchedDispatch>& batch) override;

  utils::Result<std::vector<sqlc::GetCadRecordingsRow>> GetCadRecordings(
      const sqlc::GetCadRecordingsParams& p) override;
  utils::Result<std::int64_t> GetCadRecordingsCount(const sqlc::GetNumberOfCadRecordingsParams& p) override;
  utils::Result<std::vector<std::string>> GetOfficers() override;
  // ErrNoRows (Is(sqlc::Errc::NoRows)) on an empty sync table; not logged.
  utils::Result<sqlc::CadSync> GetCadSync() override;

  Pool& pool() { return pool_; }

 private:
  Pool pool_;
  sqlc::Queries queries_;
};

// The connection settings for the credentials: keyword/value pairs, so no
// value needs quoting and none can add settings of its own.
utils::Result<ConnectParams> MakeConnectParams(const Credentials& c, std::string_view database);

// Opening does not connect: connection failures show in the first statement.
utils::Result<std::shared_ptr<ClientImpl>> NewClient(const Credentials& c, const ClientOptions& opts = {});

// The JSON text of an assignment's input: members by ascending name, no blanks.
utils::Result<std::string> CategoryActionJson(const std::map<std::string, std::string>& input);

}  // namespace olvaris::db
