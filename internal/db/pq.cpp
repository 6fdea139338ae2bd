#include "internal/db/pq.h"

#include <libpq-fe.h>
#include <poll.h>

#include <set>

namespace olvaris::db {
namespace {

struct PGconnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct PGresultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ConnPtr = std::unique_ptr<PGconn, PGconnDeleter>;
using ResultPtr = std::unique_ptr<PGresult, PGresultDeleter>;

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// A result set read in text format.
class PgRows : public sqlc::Rows {
 public:
  explicit PgRows(ResultPtr r) : r_(std::move(r)) {}
  int RowCount() const override { return PQntuples(r_.get()); }
  int ColumnCount() const override { return PQnfields(r_.get()); }
  bool IsNull(int row, int col) const override { return PQgetisnull(r_.get(), row, col) != 0; }
  std::string_view Text(int row, int col) const override {
    return {PQgetvalue(r_.get(), row, col), static_cast<std::size_t>(PQgetlength(r_.get(), row, col))};
  }

 private:
  ResultPtr r_;
};

}  // namespace

class Conn::Impl {
 public:
  Impl(ConnPtr c, std::string secret);

  utils::Result<std::unique_ptr<sqlc::Rows>> Run(const sqlc::Statement& st, const sqlc::Args& args);
  std::vector<utils::Result<std::unique_ptr<sqlc::Rows>>> RunEach(const std::vector<sqlc::Call>& calls);
  utils::Result<std::unique_ptr<sqlc::Rows>> Exec(std::string_view sql);
  bool Broken() const;
  bool Healthy();
  bool InTransaction() const;
  bool Connected() const { return conn_ && PQstatus(conn_.get()) == CONNECTION_OK; }
  std::chrono::steady_clock::time_point Created() const { return created_; }
  std::chrono::steady_clock::time_point LastUsed() const { return lastUsed_; }

 private:
  utils::Error ResultError(const PGresult* r) const;
  utils::Error ConnError(std::string_view what) const;
  utils::Error Prepare(const sqlc::Statement& st);
  // One chunk of RunEach in pipeline mode; appends a result per call.
  void RunPipelined(const sqlc::Call* calls, std::size_t n,
                    std::vector<utils::Result<std::unique_ptr<sqlc::Rows>>>& out);
  // Switches parallel plans off or back on for the statements that follow.
  utils::Error UseSerialPlans(bool serial);

  ConnPtr conn_;
  std::string secret_;
  std::set<std::string, std::less<>> prepared_;
  bool serialPlans_ = false;
  std::chrono::steady_clock::time_point created_;
  std::chrono::steady_clock::time_point lastUsed_;
};

std::string Scrub(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  std::size_t pos = 0;
  while ((pos = text.find(secret, pos)) != std::string::npos) {
    text.replace(pos, secret.size(), "xxxxx");
    pos += 5;
  }
  return text;
}

Conn::Impl::Impl(ConnPtr c, std::string secret)
    : conn_(std::move(c)),
      secret_(std::move(secret)),
      created_(std::chrono::steady_clock::now()),
      lastUsed_(created_) {}

utils::Result<std::unique_ptr<Conn>> Conn::Open(const ConnectParams& params) {
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [k, v] : params.settings) {
    if (HasNul(k) || HasNul(v)) return utils::Error("connection setting " + k + " contains a NUL byte");
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname 0: a database name is only ever a name.
  ConnPtr c(PQconnectdbParams(keys.data(), values.data(), 0));
  if (!c) return utils::Error("failed to connect to database: out of memory");
  if (PQstatus(c.get()) != CONNECTION_OK) {
    return utils::Error(Scrub("failed to connect to database: " + Trimmed(PQerrorMessage(c.get())), params.secret));
  }
  // Server notices ("schema already exists, skipping") are not ours to print.
  PQsetNoticeProcessor(
      c.get(), [](void*, const char*) {}, nullptr);
  return std::unique_ptr<Conn>(new Conn(std::make_unique<Impl>(std::move(c), params.secret)));
}

utils::Error Conn::Impl::ConnError(std::string_view what) const {
  return utils::Error(Scrub(std::string(what) + ": " + Trimmed(PQerrorMessage(conn_.get())), secret_));
}

utils::Error Conn::Impl::ResultError(const PGresult* r) const {
  if (!r) return ConnError("statement failed");
  const char* sev = PQresultErrorField(r, PG_DIAG_SEVERITY);
  const char* msg = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  std::string text;
  if (msg) {
    text = std::string(sev ? sev : "ERROR") + ": " + msg;
    if (code) text += std::string(" (SQLSTATE ") + code + ")";
  } else {
    text = Trimmed(PQresultErrorMessage(r));
    if (text.empty()) text = Trimmed(PQerrorMessage(conn_.get()));
    if (text.empty()) text = std::string("unexpected result ") + PQresStatus(PQresultStatus(r));
  }
  return utils::Error(Scrub(std::move(text), secret_));
}

utils::Result<std::unique_ptr<sqlc::Rows>> Conn::Impl::Run(const sqlc::Statement& st, const sqlc::Args& args) {
  lastUsed_ = std::chrono::steady_clock::now();
  std::vector<const char*> values;
  values.reserve(args.size());
  for (const auto& a : args) {
    // Text-format arguments end at a NUL byte; refuse rather than cut.
    if (a && HasNul(*a)) return utils::Error("argument contains a NUL byte, which text cannot hold");
    values.push_back(a ? a->c_str() : nullptr);
  }
  if (st.serialPlan != serialPlans_) {
    if (auto err = UseSerialPlans(st.serialPlan)) return err;
  }
  if (st.planEachCall) {
    // The unnamed statement: parsed and planned with these arguments.
    ResultPtr r(PQexecParams(conn_.get(), std::string(st.text).c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0));
    ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK) return std::unique_ptr<sqlc::Rows>(new PgRows(std::move(r)));
    return ResultError(r.get());
  }
  const std::string name(st.name);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!prepared_.contains(name)) {
      ResultPtr p(PQprepare(conn_.get(), name.c_str(), std::string(st.text).c_str(), 0, nullptr));
      if (!p || PQresultStatus(p.get()) != PGRES_COMMAND_OK) return ResultError(p.get());
      prepared_.insert(name);
    }
    ResultPtr r(
        PQexecPrepared(conn_.get(), name.c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0));
    ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK) return std::unique_ptr<sqlc::Rows>(new PgRows(std::move(r)));
    const char* code = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    // Someone deallocated our statement (DISCARD ALL): prepare it again once.
    if (attempt == 0 && code && std::string_view(code) == "26000" && !InTransaction()) {
      prepared_.erase(name);
      continue;
    }
    return ResultError(r.get());
  }
  return utils::Error("statement failed");
}

utils::Error Conn::Impl::Prepare(const sqlc::Statement& st) {
  const std::string name(st.name);
  if (prepared_.contains(name)) return {};
  ResultPtr p(PQprepare(conn_.get(), name.c_str(), std::string(st.text).c_str(), 0, nullptr));
  if (!p || PQresultStatus(p.get()) != PGRES_COMMAND_OK) return ResultError(p.get());
  prepared_.insert(name);
  return {};
}

std::vector<utils::Result<std::unique_ptr<sqlc::Rows>>> Conn::Impl::RunEach(const std::vector<sqlc::Call>& calls) {
  // Calls per round trip: small enough that the answers of one chunk never
  // fill the socket buffers while we are still sending.
  constexpr std::size_t kChunk = 256;
  std::vector<utils::Result<std::unique_ptr<sqlc::Rows>>> out;
  out.reserve(calls.size());
  const auto failAll = [&](const utils::Error& err) {
    while (out.size() < calls.size()) out.push_back(err);
    return std::move(out);
  };
  if (calls.empty()) return out;
  lastUsed_ = std::chrono::steady_clock::now();
  if (InTransaction()) {
    // Inside a transaction the calls are not on their own; run them as Run would.
    for (const auto& c : calls) out.push_back(Run(*c.st, c.args));
    return out;
  }
  for (const auto& c : calls) {
    if (auto err = Prepare(*c.st)) return failAll(err);
  }
  if (auto r = Exec("SET synchronous_commit = off"); !r) return failAll(r.error());
  for (std::size_t i = 0; i < calls.size(); i += kChunk)
    RunPipelined(&calls[i], std::min(kChunk, calls.size() - i), out);
  // Back to the server's setting, and one commit under it: a commit that
  // waits for the disk waits for everything written before it. txid_current
  // makes the statement write a commit record of its own.
  auto flushed = Exec("RESET synchronous_commit; SELECT txid_current()");
  if (!flushed) {
    const utils::Error err("not known to be on disk: " + flushed.error().message());
    for (auto& r : out)
      if (r) r = err;
  }
  return out;
}

void Conn::Impl::RunPipelined(const sqlc::Call* calls, std::size_t n,
                              std::vector<utils::Result<std::unique_ptr<sqlc::Rows>>>& out) {
  PGconn* c = conn_.get();
  const std::size_t first = out.size();
  if (PQenterPipelineMode(c) != 1) {
    const utils::Error err = ConnError("failed to enter pipeline mode");
    for (std::size_t i = 0; i < n; ++i) out.push_back(err);
    return;
  }
  // Send everything; a call that cannot be sent gets its error right away.
  std::vector<bool> sent(n, false);
  std::vector<utils::Error> refused(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<const char*> values;
    values.reserve(calls[i].args.size());
    for (const auto& a : calls[i].args) {
      if (a && HasNul(*a)) refused[i] = utils::Error("argument contains a NUL byte, which text cannot hold");
      values.push_back(a ? a->c_str() : nullptr);
    }
    if (refused[i]) continue;
    const std::string name(calls[i].st->name);
    if (PQsendQueryPrepared(c, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0) !=
            1 ||
        PQpipelineSync(c) != 1) {
      refused[i] = ConnError("failed to send statement");
      break;  // the connection is gone; nothing later gets through either
    }
    sent[i] = true;
  }
  // Read the answers in order: the statement's result, then its sync point.
  bool broken = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!sent[i] || broken) {
      out.push_back(refused[i] ? refused[i] : ConnError("statement not sent"));
      continue;
    }
    ResultPtr result;
    while (PGresult* r = PQgetResult(c)) {
      if (!result) {
        result.reset(r);
      } else {
        PQclear(r);
      }
    }
    ResultPtr sync(PQgetResult(c));
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) broken = true;
    const ExecStatusType s = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK) {
      out.push_back(std::unique_ptr<sqlc::Rows>(new PgRows(std::move(result))));
    } else {
      out.push_back(ResultError(result.get()));
    }
  }
  if (broken || PQexitPipelineMode(c) != 1) {
    // Answers out of step: nothing read above can be trusted, and the
    // connection is closed so that the pool drops it.
    const utils::Error err = ConnError("pipeline out of step");
    for (std::size_t i = first; i < out.size(); ++i) out[i] = err;
    PQfinish(conn_.release());
  }
}

utils::Error Conn::Impl::UseSerialPlans(bool serial) {
  // The setting is the session's; inside a transaction it would be undone
  // by a rollback without our knowing, so it is kept out of them.
  if (InTransaction()) return {};
  auto r = Exec(serial ? "SET max_parallel_workers_per_gather = 0" : "RESET max_parallel_workers_per_gather");
  if (!r) return r.error();
  serialPlans_ = serial;
  return {};
}

utils::Result<std::unique_ptr<sqlc::Rows>> Conn::Impl::Exec(std::string_view sql) {
  lastUsed_ = std::chrono::steady_clock::now();
  ResultPtr r(PQexec(conn_.get(), std::string(sql).c_str()));
  ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK || s == PGRES_EMPTY_QUERY)
    return std::unique_ptr<sqlc::Rows>(new PgRows(std::move(r)));
  return ResultError(r.get());
}

bool Conn::Impl::InTransaction() const { return PQtransactionStatus(conn_.get()) != PQTRANS_IDLE; }

bool Conn::Impl::Broken() const { return PQstatus(conn_.get()) != CONNECTION_OK || InTransaction(); }

bool Conn::Impl::Healthy() {
  // An idle session has nothing to read unless the server said something,
  // typically that it ended the session, followed by the end of the stream.
  for (int i = 0; i < 8; ++i) {
    if (PQstatus(conn_.get()) != CONNECTION_OK) return false;
    pollfd p{PQsocket(conn_.get()), POLLIN, 0};
    const int ready = poll(&p, 1, 0);
    if (ready < 0) return false;
    if (ready == 0) return !PQisBusy(conn_.get());
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    if (PQconsumeInput(conn_.get()) == 0) return false;
  }
  return false;
}

// ---- Conn ---------------------------------------------------------------

Conn::Conn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Conn::~Conn() = default;

utils::Result<std::unique_ptr<sqlc::Rows>> Conn::Run(const sqlc::Statement& st, const sqlc::Args& args) {
  return impl_->Run(st, args);
}

std::vector<utils::Result<std::unique_ptr<sqlc::Rows>>> Conn::RunEach(const std::vector<sqlc::Call>& calls) {
  return impl_->RunEach(calls);
}

utils::Result<std::unique_ptr<sqlc::Rows>> Conn::Exec(std::string_view sql) { return impl_->Exec(sql); }

bool Conn::Broken() const { return impl_->Broken(); }

bool Conn::Healthy() { return impl_->Healthy(); }

bool Conn::InTransaction() const { return impl_->InTransaction(); }

bool Conn::Connected() const { return impl_->Connected(); }

std::chrono::steady_clock::time_point Conn::Created() const { return impl_->Created(); }

std::chrono::steady_clock::time_point Conn::LastUsed() const { return impl_->LastUsed(); }

}  // namespace olvaris::db
