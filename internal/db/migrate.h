#pragma once
// Schema migrations: numbered SQL files, each an up part and a down part
// around the separator line, applied upwards under an advisory lock.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/db/pq.h"
#include "internal/utils/error.h"

namespace olvaris::db {

inline constexpr std::string_view kMigrationSeparator = "---- create above / drop below ----";
inline constexpr std::string_view kVersionTable = "cad.migrations";

struct Migration {
  int version = 0;
  std::string name;  // file name without ".sql"
  std::string up;
  std::string down;
};

using MigrationFiles = std::vector<std::pair<std::string_view, std::string_view>>;

// The migration files compiled into the program, named relative to the
// "migrations" folder ("001_base.sql").
MigrationFiles getMigrationsFS();

// Parses and orders the files; versions must run 1, 2, ... without gaps or
// repeats. Files not ending in ".sql" are ignored.
utils::Result<std::vector<Migration>> LoadMigrations(const MigrationFiles& files);

class Migrator {
 public:
  // `versionTable` is a name of our own ("schema.table"), never outside input.
  static utils::Result<Migrator> New(Conn& conn, std::string_view versionTable);

  // Applies every pending migration in order, each in a transaction with the
  // update of the version row, all under a database-wide advisory lock. A
  // database at a version above the newest migration is refused.
  utils::Error Migrate(const std::vector<Migration>& migrations);
  utils::Result<int> CurrentVersion();

 private:
  Migrator(Conn& conn, std::string table) : conn_(&conn), table_(std::move(table)) {}
  utils::Error EnsureVersionTable();
  utils::Error MigrateLocked(const std::vector<Migration>& migrations);

  Conn* conn_;
  std::string table_;
};

}  // namespace olvaris::db
