#pragma once
// A PostgreSQL server of one test's own, which the test may kill and start
// again: the shared server of the test run must stay up for the others.
// Run as the postgres user when the test runs as root (the server refuses
// root), with fsync off like the shared one.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/testutil/testutil.h"
#include "internal/utils/error.h"

namespace olvaris::cad::testing {

class OwnPostgres {
 public:
  OwnPostgres() = default;
  OwnPostgres(const OwnPostgres&) = delete;
  OwnPostgres& operator=(const OwnPostgres&) = delete;
  ~OwnPostgres() {
    if (!dir_.empty()) {
      Kill();
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  // initdb and the first start on a free loopback port.
  utils::Error Init() {
    bin_ = BinDir();
    if (bin_.empty()) return utils::Error("no PostgreSQL server installed");
    // Not below the tests' scratch folder, which only its owner may enter:
    // run as root, the server runs as postgres and must reach its data.
    dir_ = testutil::MakeTempDir("own-pg", "/tmp");
    std::ofstream(dir_ + "/pw") << Password() << "\n";
    if (::geteuid() == 0) {
      runAs_ = "runuser -u postgres -- ";
      if (Sh("chown -R postgres:postgres '" + dir_ + "'") != 0) return utils::Error("chown failed");
    }
    if (Sh(runAs_ + bin_ + "/initdb -D '" + dir_ + "/data' -U postgres --pwfile='" + dir_ +
           "/pw' -A scram-sha-256 --encoding=UTF8 --locale=C.UTF-8 >'" + dir_ + "/initdb.log' 2>&1") != 0)
      return utils::Error("initdb failed: " + testutil::ReadFile(dir_ + "/initdb.log"));
    port_ = FreePort();
    return Start();
  }
  utils::Error Start() {
    if (Sh(runAs_ + bin_ + "/pg_ctl -D '" + dir_ + "/data' -l '" + dir_ +
           "/server.log' -w -t 60 -o \"-h 127.0.0.1 -p " + std::to_string(port_) + " -k '" + dir_ +
           "' -c fsync=off\" start >/dev/null") != 0)
      return utils::Error("pg_ctl start failed: " + testutil::ReadFile(dir_ + "/server.log"));
    return {};
  }
  // Immediate stop: every backend ends at once, nothing is flushed or
  // committed further, as when the server is killed.
  void Kill() { Sh(runAs_ + bin_ + "/pg_ctl -D '" + dir_ + "/data' -m immediate -w stop >/dev/null 2>&1"); }

  std::string Host() const { return "127.0.0.1"; }
  std::string Port() const { return std::to_string(port_); }
  std::string User() const { return "postgres"; }
  std::string Password() const { return "own-pg-test"; }

 private:
  static int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }
  static std::string BinDir() {
    std::string best;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      const std::string bin = e.path().string() + "/bin";
      if (std::filesystem::exists(bin + "/pg_ctl") && bin > best) best = bin;
    }
    return best;
  }
  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  std::string bin_, dir_, runAs_;
  int port_ = 0;
};

}  // namespace olvaris::cad::testing
