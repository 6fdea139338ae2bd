/*
 * Turns one CAD export into batches of RawCadEvent. parseFileUpdate checks the file's size, opens
 * it through CadFile, reads it with a size-limited FileSource and hands it to the CSV or XML
 * parser chosen by the configured format; the queue is closed when it returns. For each row,
 * createRawCadEvent checks the mandatory mapped columns, parses both times, and copies the texts
 * and a JSON rendering of the row into the batch's own storage. OwnBatchBytes repeats the same
 * storage steps to count the bytes an event takes.
 */
#include "internal/cad/parser.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "internal/cad/text.h"
#include "internal/log/log.h"
#include "internal/utils/fs.h"
#include "internal/utils/strings.h"

namespace olvaris::cad {

using utils::Error;

namespace {

// Closes the queue in its destructor, so every return path of parseFileUpdate, errors included,
// ends the consumer's loop.
struct QueueCloser {
  BatchQueue& queue;
  ~QueueCloser() { queue.Close(); }
};

// Pairs a mapping index with the label used in error messages.
struct Check {
  std::size_t mapping;
  const char* label;
};

// The mandatory columns in the order they are checked; the case number is optional.
constexpr Check kChecks[] = {
    {kCategory, "CategoryColumn"},           {kDispatchId, "DispatchIdColumn"},   {kDispatchTime, "DispatchTimeColumn"},
    {kClearanceTime, "ClearanceTimeColumn"}, {kOfficerName, "OfficerNameColumn"},
};

// Any index other than the five named ones falls through to the clearance-time column.
const std::string& ColumnOf(const Mappings& m, std::size_t i) {
  switch (i) {
    case kOfficerName:
      return m.OfficerNameColumn;
    case kCaseNumber:
      return m.CaseNumberColumn;
    case kDispatchId:
      return m.DispatchIdColumn;
    case kCategory:
      return m.CategoryColumn;
    case kDispatchTime:
      return m.DispatchTimeColumn;
    default:
      return m.ClearanceTimeColumn;
  }
}

}  // namespace

ParserImpl::ParserImpl(ConfigCad config, ParserLimits limits) : config_(std::move(config)), limits_(limits) {}

Error ParserImpl::parseFileUpdate(const std::string& path, BatchQueue& queue) {
  ParseStats stats;
  return parseFileUpdate(path, queue, stats);
}

// stats.bytes is set whatever the parse result, so callers see how far reading got even on
// failure.
Error ParserImpl::parseFileUpdate(const std::string& path, BatchQueue& queue, ParseStats& stats) {
  QueueCloser closer{queue};  // the matcher's loop ends however the parse ends

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    Error err = utils::fs::ErrnoError("stat", path, errno);
    log::Error("failed to find file " + path, err);
    return err;
  }
  // A file already over the limit is refused before it is opened; one of exactly maxFileSize bytes
  // passes.
  if (std::uint64_t(st.st_size) > limits_.maxFileSize) {
    Error err{std::string(kMaxFileSizeExceeded)};
    log::Error(path + " exceeds the maximum file size limit", err);
    return err;
  }
  auto file = CadFile::Open(path);
  if (!file) {
    log::Error("failed to open file " + path, file.error());
    return file.error();
  }

  // The size may have changed since the check: the reader enforces the limit again.
  FileSource source(file->Fd(), path, limits_.maxFileSize);
  Error result;
  // FileFormat must equal "csv" or "xml" exactly. Any other value, including a different case,
  // fails without reading.
  if (config_.FileFormat == "csv") {
    result = parseCsv(source, queue, stats);
  } else if (config_.FileFormat == "xml") {
    result = parseXml(source, path, queue, stats);
  } else {
    result = Error("not supported file format");
  }
  stats.bytes = source.BytesRead();

  // A close error is only logged; the parse result is what gets returned.
  if (Error closeErr = file->Close()) log::Error("error closing file " + path, closeErr);
  return result;
}

// Two distinct failures: the mapped column is absent from the row, or it is present with an empty
// value. For a missing category column named cat, the message is CategoryColumn: "cat" does not
// exist.
Error validateRow(const Row& row, std::size_t mapping, std::string_view column, std::string_view label) {
  const auto v = row.Mapped(mapping);
  if (!v) return Error(std::string(label) + ": " + utils::QuoteGo(column) + " does not exist");
  if (v->empty()) return Error(std::string(label) + " has no value");
  return {};
}

// Checks run in kChecks order and stop at the first failure, which is logged once.
Error ParserImpl::validateRawRow(const Row& row) const {
  for (const Check& c : kChecks) {
    if (Error err = validateRow(row, c.mapping, ColumnOf(config_.CadMappings, c.mapping), c.label)) {
      log::Error("failed to read raw data", err);
      return err;
    }
  }
  return {};
}

namespace {
// The same checks on values looked up once.
bool QuickValid(const std::optional<std::string_view> (&v)[kMappingCount]) {
  for (const Check& c : kChecks)
    if (!v[c.mapping] || v[c.mapping]->empty()) return false;
  return true;
}
}  // namespace

utils::Result<utils::Time> ParseCadTime(std::string_view text) {
  // The shared reader also takes "t", "z" and a comma before the fraction;
  // CAD times are plain RFC 3339.
  const auto bad = [&](const char* why) {
    return Error("parsing time " + utils::QuoteGo(text) + " as RFC 3339: " + why);
  };
  // Index 10 separates date from time, and index 19 follows the seconds; every other check is left
  // to ParseRfc3339.
  if (text.size() > 10 && text[10] == 't') return bad("malformed date or time");
  if (!text.empty() && text.back() == 'z') return bad("malformed time zone");
  if (text.size() > 19 && text[19] == ',') return bad("malformed time zone");
  return utils::ParseRfc3339(text);
}

Error ParserImpl::createRawCadEvent(const Row& row, RawCadBatch& batch) const {
  // Each mapping is looked up once. The array is indexed by the mapping constants, so its six
  // entries must stay in mapping order 0 to 5.
  const std::optional<std::string_view> v[kMappingCount] = {row.Mapped(0), row.Mapped(1), row.Mapped(2),
                                                            row.Mapped(3), row.Mapped(4), row.Mapped(5)};
  // The quick check only says valid or not. On failure validateRawRow repeats the lookups to build
  // and log the precise error.
  if (!QuickValid(v)) {
    Error err = validateRawRow(row);  // finds and logs the first failure
    if (err) return err;
  }

  // Both times are parsed before anything is stored, so a bad time leaves the batch untouched.
  auto dispatchTime = ParseCadTime(*v[kDispatchTime]);
  if (!dispatchTime) {
    log::Error("Failed to parseFileUpdate time string " + std::string(*v[kDispatchTime]), dispatchTime.error());
    return dispatchTime.error();
  }
  auto clearanceTime = ParseCadTime(*v[kClearanceTime]);
  if (!clearanceTime) {
    log::Error("Failed to parseFileUpdate time string " + std::string(*v[kClearanceTime]), clearanceTime.error());
    return clearanceTime.error();
  }

  // Nothing can fail from here on: the texts go into the batch's storage.
  const std::string_view dispatchId = batch.Store(*v[kDispatchId]);
  const std::string_view officer = batch.Store(*v[kOfficerName]);
  const std::string_view category = batch.Store(*v[kCategory]);
  std::optional<std::string_view> caseNumber;
  // An absent case-number column gives no CaseNumber, while a present but empty one gives an empty
  // value.
  if (v[kCaseNumber]) caseNumber = batch.Store(*v[kCaseNumber]);
  std::string_view metaData;
  // The JSON is written straight into batch storage when JsonInPlace allows it for `bound` bytes.
  // Otherwise it is built in a per-thread scratch string, whose capacity is reused across rows,
  // and then copied.
  const std::size_t bound = row.JsonBound();
  if (detail::JsonInPlace(batch.Bytes(), bound)) {
    metaData = batch.EndWrite(row.WriteJson(batch.BeginWrite(bound)));
  } else {
    thread_local std::string scratch;
    scratch.clear();
    row.AppendJson(scratch);
    metaData = batch.Store(scratch);
  }
  batch.PushBack(RawCadEvent{.Officer = officer,
                             .DispatchID = dispatchId,
                             .DispatchTime = *dispatchTime,
                             .ClearanceTime = *clearanceTime,
                             .Category = category,
                             .MetaData = metaData,
                             .CaseNumber = caseNumber});
  return {};
}

// For in-place JSON the full bound is reserved, but only the written size is taken from the block,
// just as EndWrite keeps only what WriteJson produced.
void detail::OwnBatchBytes::Add(const RawCadEvent& e, std::size_t bound) {
  // The same stores in the same order as createRawCadEvent.
  Store(e.DispatchID.size());
  Store(e.Officer.size());
  Store(e.Category.size());
  if (e.CaseNumber) Store(e.CaseNumber->size());
  if (JsonInPlace(Total(), bound)) {
    Need(bound);
    left_ -= e.MetaData.size();
  } else {
    Store(e.MetaData.size());
  }
}

void detail::OwnBatchBytes::Store(std::size_t n) {
  if (n == 0) return;  // an empty text takes no storage
  Need(n);
  left_ -= n;
}

void detail::OwnBatchBytes::Need(std::size_t n) {
  // When n does not fit in what remains, a new block from NextTextBlock replaces the remainder,
  // and its size is added to held_.
  if (n <= left_) return;
  left_ = NextTextBlock(n, next_);
  held_ += left_;
}

// Grows out by the upper bound, lets WriteJson fill it, then trims to the returned end; any
// earlier content of out stays in front.
void Row::AppendJson(std::string& out) const {
  const std::size_t old = out.size();
  out.resize(old + JsonBound());
  char* end = WriteJson(out.data() + old);
  out.resize(std::size_t(end - out.data()));
}

}  // namespace olvaris::cad
