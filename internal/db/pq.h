#pragma once
// A thin owner of libpq connections and results; libpq itself stays in
// pq.cpp.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/sqlc/dbtx.h"
#include "internal/utils/error.h"

namespace olvaris::db {

// Keyword/value connection settings, handed to libpq as they are (no
// connection-string parsing, so no value can add settings of its own).
struct ConnectParams {
  std::vector<std::pair<std::string, std::string>> settings;
  // The password, kept so that no error text can carry it.
  std::string secret;
};

// The text with every occurrence of `secret` replaced.
std::string Scrub(std::string text, std::string_view secret);

// One open connection with the statements prepared on it.
class Conn : public sqlc::DBTX {
 public:
  // Opens a connection; the error never contains the password.
  static utils::Result<std::unique_ptr<Conn>> Open(const ConnectParams& params);
  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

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
  utils::Result<std::unique_ptr<sqlc::Rows>> Exec(std::string_view sql);

  // The connection is unusable (lost, or left inside a transaction).
  bool Broken() const;
  // Reads what the server may have sent while idle; false when the
  // connection turned out to be closed.
  bool Healthy();
  bool InTransaction() const;
  // The session is still there (a failed statement inside a transaction
  // leaves it so; a lost server does not).
  bool Connected() const;

  std::chrono::steady_clock::time_point Created() const;
  std::chrono::steady_clock::time_point LastUsed() const;

 private:
  // The libpq connection and what is known about its session.
  class Impl;
  explicit Conn(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace olvaris::db
