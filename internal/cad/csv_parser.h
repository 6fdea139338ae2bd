#pragma once
// CSV dispatch files: header checks and the rows of one file. Header
// positions are resolved once per file, so a row costs no lookups by name.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cad/config.h"
#include "internal/cad/parser.h"
#include "internal/utils/error.h"

namespace olvaris::cad {

// Text of the error CheckForMissingHeaders wraps for configured headers that
// the file lacks ("missing mandatory header: a, b").
inline constexpr std::string_view kMissingMandatoryHeader = "missing mandatory header";

// Trims the header fields and checks that there are at least six and that
// every non-empty mapping names one of them exactly. Logs "failed to read
// headers" on failure.
utils::Result<std::vector<std::string>> CheckForMissingHeaders(const std::vector<std::string>& headers,
                                                               const ConfigCad& config);

// Where each column's value is found, fixed for a whole file.
class CsvLayout {
 public:
  CsvLayout(const std::vector<std::string>& headers, const Mappings& mappings);

  // Position of the column of mapping m, -1 when no header has that name.
  int MappedColumn(std::size_t m) const { return mapped_[m]; }

  struct Key {
    std::string name;
    std::string jsonPrefix;  // "{" or "," plus the quoted name and ":"
    std::size_t column;      // where the value is (later duplicates win)
  };
  const std::vector<Key>& Keys() const { return keys_; }  // ascending byte order
  std::size_t PrefixBytes() const { return prefixBytes_; }

 private:
  std::array<int, kMappingCount> mapped_{};
  std::vector<Key> keys_;
  std::size_t prefixBytes_ = 0;
};

// One record of a CSV file as a Row: the trimmed fields under a layout.
class CsvRow : public Row {
 public:
  explicit CsvRow(const CsvLayout& layout) : layout_(layout) {}
  // Takes the record's fields (as many as the layout has columns) and trims them.
  void Set(const std::vector<std::string_view>& fields);

  std::optional<std::string_view> Mapped(std::size_t m) const override;
  std::size_t JsonBound() const override;
  char* WriteJson(char* out) const override;
  std::string Print() const override;

 private:
  const CsvLayout& layout_;
  std::vector<std::string_view> values_;
};

// The events made from the good rows of one batch, in file order; rows that
// fail are logged and dropped.
RawCadBatch prepareCadEvents(const ParserImpl& parser, const std::vector<std::vector<std::string>>& rows,
                             const std::vector<std::string>& headers);

}  // namespace olvaris::cad
