#pragma once
// The CAD file parser: size limit, safe opening, format choice, and the
// conversion of one row into a RawCadEvent shared by the CSV and XML readers.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cad/batch_queue.h"
#include "internal/cad/config.h"
#include "internal/cad/file_reader.h"
#include "internal/cad/raw_event.h"
#include "internal/utils/error.h"

namespace olvaris::cad {

class CadFile;

// What the sync run needs from the parser.
class parser {
 public:
  virtual ~parser() = default;
  // Parses the file, sending batches on `queue`; closes `queue` on every way out.
  virtual utils::Error parseFileUpdate(const std::string& path, BatchQueue& queue) = 0;
};

// One row as createRawCadEvent sees it: a map from column name (CSV header or
// XML element path) to text, reached through the six mapped columns and the
// row's JSON form. Rows only ever hold texts.
class Row {
 public:
  virtual ~Row() = default;
  // The text under the column of mapping `m` (kOfficerName...), nullopt when the
  // row has no such column.
  virtual std::optional<std::string_view> Mapped(std::size_t m) const = 0;
  // The row as one compact JSON object: keys in ascending byte order, values
  // as strings, <, > and & escaped. WriteJson writes at most JsonBound()
  // bytes at `out` and returns the end.
  virtual std::size_t JsonBound() const = 0;
  virtual char* WriteJson(char* out) const = 0;
  void AppendJson(std::string& out) const;
  // The row the way log lines print a map: "map[k1:v1 k2:v2]", keys sorted.
  virtual std::string Print() const = 0;
};

// Counters of one parse, for the harness and the logs.
struct ParseStats {
  std::uint64_t records = 0;       // events made
  std::uint64_t rowsRejected = 0;  // rows refused by the reader or by the row checks
  std::uint64_t batches = 0;       // batches sent
  std::uint64_t bytes = 0;         // bytes read from the file
};

// Limits, fixed in production; tests shrink them.
struct ParserLimits {
  std::uint64_t maxFileSize = kMaxFileSize;
  std::size_t csvBatchSize = kCsvBatchSize;
  // XML events are held back until the file has proved well-formed, so that a
  // broken file delivers nothing; past this many bytes of held events they are
  // sent as their incidents end, keeping memory bounded.
  std::size_t xmlHoldBytes = 16u << 20;
  // Memory the rows of one XML incident may take; past it the file fails.
  std::size_t xmlIncidentBytes = 64u << 20;
  std::size_t readBufferSize = 1 << 20;
};

class ParserImpl : public parser {
 public:
  explicit ParserImpl(ConfigCad config, ParserLimits limits = {});

  utils::Error parseFileUpdate(const std::string& path, BatchQueue& queue) override;
  // Same, with the counters of this parse.
  utils::Error parseFileUpdate(const std::string& path, BatchQueue& queue, ParseStats& stats);

  // The format readers on an open file (the queue is not closed here).
  utils::Error parseCsv(ByteSource& file, BatchQueue& queue, ParseStats& stats) const;
  utils::Error parseXml(ByteSource& file, const std::string& fileName, BatchQueue& queue, ParseStats& stats) const;

  // Builds the event of one row and appends it to `batch` (nothing is added
  // on failure). Logs the checks' and the times' failures.
  utils::Error createRawCadEvent(const Row& row, RawCadBatch& batch) const;
  // The five mandatory columns, first failure logged and returned.
  utils::Error validateRawRow(const Row& row) const;

  const ConfigCad& config() const { return config_; }
  const ParserLimits& Limits() const { return limits_; }

 private:
  ConfigCad config_;
  ParserLimits limits_;
};

namespace detail {
// Whether createRawCadEvent writes a row's JSON straight into a batch that
// holds `batchBytes`: in a big batch the room reserved for the worst case
// `bound` is small beside the batch; in a small one it would waste most of
// it, so the JSON is written aside and stored with its exact size.
inline bool JsonInPlace(std::size_t batchBytes, std::size_t bound) { return batchBytes >= 16 * bound; }

// What a fresh batch with room for `events` events holds (RawCadBatch::Bytes)
// after createRawCadEvent added the events given to Add, without building it.
class OwnBatchBytes {
 public:
  explicit OwnBatchBytes(std::uint64_t events) : events_(std::size_t(events) * sizeof(RawCadEvent)) {}
  std::size_t Total() const { return events_ + held_; }
  // An event createRawCadEvent made from a row whose JsonBound was `bound`.
  void Add(const RawCadEvent& e, std::size_t bound);

 private:
  void Store(std::size_t n);
  void Need(std::size_t n);
  std::size_t events_, held_ = 0, left_ = 0, next_ = kFirstTextBlock;
};
}  // namespace detail

// One column check: "<label>: \"<column>\" does not exist" or "<label> has no value".
utils::Error validateRow(const Row& row, std::size_t mapping, std::string_view column, std::string_view label);

// RFC 3339 as CAD files carry it: date, "T", time with seconds, optional
// fraction, and "Z" or a numeric offset with a colon.
utils::Result<utils::Time> ParseCadTime(std::string_view text);

}  // namespace olvaris::cad
