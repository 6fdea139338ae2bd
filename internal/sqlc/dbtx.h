#pragma once
// The statement executor the named queries run on, and the text-format
// argument and column codecs they share.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/error.h"
#include "internal/utils/timefmt.h"

namespace olvaris::sqlc {

// One statement argument in PostgreSQL text format; nullopt is SQL NULL.
using Arg = std::optional<std::string>;
using Args = std::vector<Arg>;

// A named statement; executors prepare it once per connection under `name`.
struct Statement {
  std::string_view name;
  std::string_view text;
  // Planned anew with the arguments of each call instead of prepared once:
  // for statements whose best plan depends on the arguments (which filters
  // are set, which column sorts), a plan made for unknown arguments reads
  // every row.
  bool planEachCall = false;
  // Planned without parallel workers: for a page of a few rows, starting
  // workers costs more than the whole query.
  bool serialPlan = false;
};

// A fully read result set in text format.
class Rows {
 public:
  virtual ~Rows() = default;
  virtual int RowCount() const = 0;
  virtual int ColumnCount() const = 0;
  virtual bool IsNull(int row, int col) const = 0;
  virtual std::string_view Text(int row, int col) const = 0;
};

// One statement with its arguments, for RunEach.
struct Call {
  const Statement* st;
  Args args;
};

// Runs one statement with bound arguments and reads all of its rows. The
// connection pool is one, a single (transaction) connection another.
class DBTX {
 public:
  virtual ~DBTX() = default;
  virtual utils::Result<std::unique_ptr<Rows>> Run(const Statement& st, const Args& args) = 0;
  // Runs the calls in order, each on its own as Run would (a failed one
  // leaves the others alone), and gives their results in the same order.
  // Executors that can do so send them without waiting for each answer.
  virtual std::vector<utils::Result<std::unique_ptr<Rows>>> RunEach(const std::vector<Call>& calls);
};

// The codes of this package's own errors.
enum class Errc {
  NoRows = 1,  // a query of kind one whose statement yielded no row: "no rows in result set"
};
std::error_code make_error_code(Errc e);
utils::Error ErrNoRows();

// --- argument encoding ---
Arg TextArg(std::string_view s);
Arg OptTextArg(const std::optional<std::string>& s);
Arg IntArg(std::int64_t v);
Arg OptIntArg(const std::optional<std::int64_t>& v);
Arg TimeArg(const utils::Time& t);
Arg OptTimeArg(const std::optional<utils::Time>& t);
// A text[] literal with every element quoted; an absent list is NULL.
Arg TextArrayArg(const std::optional<std::vector<std::string>>& list);
// An array literal of the elements in text format (SQL NULL for nullopt),
// for any element type the statement casts it to: one argument carries a
// column of many rows. A NUL byte in an element refuses the whole argument,
// as it would the element on its own.
Arg ArrayArg(const Args& elements);

// --- column decoding ---
// timestamptz output in ISO style ("2026-01-27 12:36:11.5+00", offsets
// "+05", "+05:30" or "+05:30:15"), read as the instant with offset 0.
utils::Result<utils::Time> ParseTimestamptz(std::string_view text);
utils::Result<std::int64_t> ParseInt64(std::string_view text);

// Reads the columns of one row; the first failure is kept in Err() and later
// reads give defaults.
class RowScanner {
 public:
  RowScanner(const Rows& rows, int row) : rows_(rows), row_(row) {}
  std::int64_t Int(int col);
  std::optional<std::int64_t> OptInt(int col);
  std::string Text(int col);
  std::optional<std::string> OptText(int col);
  utils::Time TimeAt(int col);
  std::optional<utils::Time> OptTimeAt(int col);
  const utils::Error& Err() const { return err_; }

 private:
  bool NotNull(int col);
  void Fail(int col, const std::string& why);
  const Rows& rows_;
  int row_;
  utils::Error err_;
};

}  // namespace olvaris::sqlc

template <>
struct std::is_error_code_enum<olvaris::sqlc::Errc> : std::true_type {};
