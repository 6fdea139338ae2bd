#pragma once
// A thin owner of libpq connections and results.
#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/sqlc/dbtx.h"
#include "internal/utils/error.h"

namespace olvaris::db {

struct PGconnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct PGresultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ConnPtr = std::unique_ptr<PGconn, PGconnDeleter>;
using ResultPtr = std::unique_ptr<PGresult, PGresultDeleter>;

// Keyword/value connection settings, handed to libpq as they are (no
// connection-string parsing, so no value can add settings of its own).
struct ConnectParams {
  std::vector<std::pair<std::string, std::string>> settings;
  // The password, kept so that no error text can carry it.
  std::string secret;
};

// The text with every occurrence of `secret` replaced.
std::string Scrub(std::string text, std::string_view secret);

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
  std::string CommandTag() const { return PQcmdStatus(r_.get()); }

 private:
  ResultPtr r_;
};

// One open connection with the statements prepared on it.
class Conn : public sqlc::DBTX {
 public:
  // Opens a connection; the error never contains the password.
  static utils::Result<std::unique_ptr<Conn>> Open(const ConnectParams& params);

  // Prepares the statement on first use, then executes it with the arguments.
  utils::Result<std::unique_ptr<sqlc::Rows>> Run(const sqlc::Statement& st, const sqlc::Args& args) override;
  // The calls in libpq's pipeline mode: sent in chunks without waiting for
  // each answer, each with its own sync point, so each commits (or fails)
  // on its own as with Run. The per-call commits do not wait for the disk;
  // one commit at the end does, and with it every commit before it reaches
  // the disk. Should that last commit fail, so does every call.
  std::vector<utils::Result<std::unique_ptr<sqlc::Rows>>> RunEach(const std::vector<sqlc::Call>& calls) override;
  // Simple-protocol text, possibly several statements, no arguments. Only for
  // texts of our own (migrations, transaction control).
  utils::Result<std::unique_ptr<PgRows>> Exec(std::string_view sql);

  // The connection is unusable (lost, or left inside a transaction).
  bool Broken() const;
  // Reads what the server may have sent while idle; false when the
  // connection turned out to be closed.
  bool Healthy();
  bool InTransaction() const;

  std::chrono::steady_clock::time_point created() const { return created_; }
  std::chrono::steady_clock::time_point lastUsed() const { return lastUsed_; }
  PGconn* raw() const { return conn_.get(); }

 private:
  Conn(ConnPtr c, std::string secret);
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

}  // namespace olvaris::db
