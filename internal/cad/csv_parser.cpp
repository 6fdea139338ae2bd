/*
 * Turns a CSV dispatch file into batches of raw CAD events. parseCsv reads the header record, and
 * CheckForMissingHeaders trims the names, requires every configured mapping and refuses names that
 * would collide as JSON keys. CsvLayout then works out, once per file, the column of each mapping
 * and the sorted metadata keys with their JSON prefixes. A CsvRow holds each record's trimmed
 * fields over that layout and hands them to createRawCadEvent. Full batches go to the queue as
 * they fill; prepareCadEvents applies the same conversion to rows already in memory and returns a
 * single batch.
 */
#include "internal/cad/csv_parser.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "internal/cad/csv_reader.h"
#include "internal/cad/text.h"
#include "internal/log/log.h"
#include "internal/utils/json.h"
#include "internal/utils/strings.h"

namespace olvaris::cad {

using utils::Error;

namespace {

// Header names become the keys of every row's metadata JSON, where bytes that
// are not UTF-8 turn into U+FFFD: two names differing only there would give
// one key twice, and JSON readers keep only one of the values.
Error DistinctMetadataKeys(const std::vector<std::string>& headers) {
  // Maps each quoted key to the first header that produced it, so a collision can name both
  // headers.
  std::unordered_map<std::string, const std::string*> byKey;
  for (const std::string& h : headers) {
    auto [it, added] = byKey.emplace(utils::json::Quote(h, true), &h);
    // Identical names give the same key and are allowed; only different names that quote to the
    // same key fail.
    if (!added && *it->second != h)
      return Error("header names " + utils::QuoteGo(*it->second) + " and " + utils::QuoteGo(h) +
                   " give the same metadata key because they are not valid UTF-8; save the file as UTF-8");
  }
  return {};
}

}  // namespace

utils::Result<std::vector<std::string>> CheckForMissingHeaders(const std::vector<std::string>& headers,
                                                               const ConfigCad& config) {
  std::vector<std::string> trimmed;
  trimmed.reserve(headers.size());
  // The trimmed names are both what the mappings are matched against and what is returned.
  for (const auto& h : headers) trimmed.emplace_back(TrimSpaceView(h));

  // Fewer than six columns fails even if some mappings are empty; a wrong delimiter that leaves
  // the whole line as one column gives "got 1 headers".
  if (trimmed.size() < kMappingCount) {
    Error err("unable to parse or too few headers, got " + std::to_string(trimmed.size()) +
              " headers. Check CSV file headers or if the configured Delimiter is correct");
    log::Error("failed to read headers", err);
    return err;
  }
  std::vector<std::string> missing;
  for (const std::string& m : config.GetCadMappings()) {
    // An empty mapping is not required to appear in the headers.
    if (m.empty()) continue;
    if (std::find(trimmed.begin(), trimmed.end(), m) == trimmed.end()) missing.push_back(m);
  }
  if (missing.empty()) {
    // Key collisions are checked only once every mapped name has been found.
    if (Error err = DistinctMetadataKeys(trimmed)) {
      log::Error("failed to read headers", err);
      return err;
    }
    return trimmed;
  }
  std::string list;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i) list += ", ";
    list += missing[i];
  }
  // e.g. missing "Case" and "Id" gives the kMissingMandatoryHeader text, then ": Case, Id".
  Error err(std::string(kMissingMandatoryHeader) + ": " + list);
  log::Error("failed to read headers", err);
  return err;
}

CsvLayout::CsvLayout(const std::vector<std::string>& headers, const Mappings& mappings) {
  // A temporary record is built only to reuse GetCadMappings' order; a mapping with no matching
  // header stays at -1.
  const ConfigCad tmp{.CadMappings = mappings};
  const auto names = tmp.GetCadMappings();
  for (std::size_t m = 0; m < kMappingCount; ++m) {
    mapped_[m] = -1;
    for (std::size_t i = 0; i < headers.size(); ++i)
      if (headers[i] == names[m]) mapped_[m] = int(i);  // a later duplicate wins
  }
  // One key per distinct name, in byte order, pointing at its last column.
  std::vector<std::size_t> order(headers.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A stable sort keeps equal names in column order, so the merge below ends on the rightmost
  // column with that name.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return headers[a] < headers[b]; });
  for (std::size_t i : order) {
    if (!keys_.empty() && keys_.back().name == headers[i]) {
      keys_.back().column = i;
      continue;
    }
    keys_.push_back(Key{headers[i], {}, i});
  }
  // The first prefix opens the object and the others start with a comma: keys A and B give {"A":
  // and ,"B":. prefixBytes_ sums their lengths for JsonBound.
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    std::string& prefix = keys_[k].jsonPrefix;
    prefix.push_back(k == 0 ? '{' : ',');
    prefix.append(utils::json::Quote(keys_[k].name, true));
    prefix.push_back(':');
    prefixBytes_ += prefix.size();
  }
}

void CsvRow::Set(const std::vector<std::string_view>& fields) {
  // values_ takes the record's own field count, which may differ from the header count.
  values_.resize(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) values_[i] = TrimSpaceView(fields[i]);
}

// Returns nullopt both for an unmapped field and for a record too short to reach the mapped
// column.
std::optional<std::string_view> CsvRow::Mapped(std::size_t m) const {
  const int c = layout_.MappedColumn(m);
  if (c < 0 || std::size_t(c) >= values_.size()) return std::nullopt;
  return values_[std::size_t(c)];
}

// An upper bound on what WriteJson writes, so out must hold at least this many bytes; the 3 covers
// the closing brace or the two-byte "{}".
std::size_t CsvRow::JsonBound() const {
  std::size_t n = layout_.PrefixBytes() + 3;
  for (const auto& k : layout_.Keys()) n += JsonStringBound(k.column < values_.size() ? values_[k.column].size() : 0);
  return n;
}

char* CsvRow::WriteJson(char* out) const {
  const auto& keys = layout_.Keys();
  // With no headers the row is written as an empty object.
  if (keys.empty()) {
    std::memcpy(out, "{}", 2);
    return out + 2;
  }
  for (const auto& k : keys) {
    CopySmall(out, k.jsonPrefix.data(), k.jsonPrefix.size());
    out += k.jsonPrefix.size();
    // A column the record lacks is written as an empty string.
    out = WriteJsonString(out, k.column < values_.size() ? values_[k.column] : std::string_view(), true);
  }
  *out++ = '}';
  return out;
}

// Keys appear in byte order with their last column's value, e.g. map[Case:12 Id:7]; used only to
// log refused rows.
std::string CsvRow::Print() const {
  std::string out = "map[";
  bool first = true;
  for (const auto& k : layout_.Keys()) {
    if (!first) out += ' ';
    first = false;
    out += k.name;
    out += ':';
    if (k.column < values_.size()) out += values_[k.column];
  }
  out += ']';
  return out;
}

namespace {

// Converts one record into `batch` (appending), logging a refused row.
bool ConvertRow(const ParserImpl& parser, const CsvRow& row, RawCadBatch& batch) {
  // A refused record is logged with its printed fields and then dropped from the batch.
  if (Error err = parser.createRawCadEvent(row, batch)) {
    log::Error("failed to create raw cad event " + row.Print(), err);
    return false;
  }
  return true;
}

}  // namespace

RawCadBatch prepareCadEvents(const ParserImpl& parser, const std::vector<std::vector<std::string>>& rows,
                             const std::vector<std::string>& headers) {
  const CsvLayout layout(headers, parser.config().CadMappings);
  CsvRow row(layout);
  RawCadBatch out;
  std::vector<std::string_view> fields;
  for (const auto& r : rows) {
    fields.assign(r.begin(), r.end());
    // resize drops extra fields or pads with empty views, so every row has exactly one value per
    // header.
    fields.resize(headers.size());
    row.Set(fields);
    ConvertRow(parser, row, out);
  }
  return out;
}

Error ParserImpl::parseCsv(ByteSource& file, BatchQueue& queue, ParseStats& stats) const {
  // Only the first delimiter byte is used; ValidConfig refuses longer delimiters for CSV.
  const char sep = config_.CsvDelimiter.empty() ? ',' : config_.CsvDelimiter[0];
  CsvReader reader(file, sep, limits_.readBufferSize);

  // End, Failed and Rejected all fail here, so an empty file never gets as far as the header
  // check.
  if (reader.Read() != CsvReader::Status::Record) {
    log::Error("failed to read headers", reader.Err());
    return reader.Err();
  }
  // The header fields are copied into owned strings before any further reads.
  const std::vector<std::string> rawHeaders(reader.Fields().begin(), reader.Fields().end());
  auto headers = CheckForMissingHeaders(rawHeaders, config_);
  if (!headers) return headers.error();

  const CsvLayout layout(*headers, config_.CadMappings);
  CsvRow row(layout);
  const std::size_t batchSize = limits_.csvBatchSize;
  RawCadBatch batch;
  batch.Reserve(batchSize);
  // Counts converted records and records refused by createRawCadEvent, so a sent batch can hold
  // fewer than batchSize events; rows refused by the reader are not counted.
  std::size_t inBatch = 0;  // good records, valid or not

  // Moves the batch into the queue and starts a fresh reserved one, so batch is never used after
  // the move.
  auto send = [&] {
    ++stats.batches;
    queue.Send(std::move(batch));
    batch = RawCadBatch();
    batch.Reserve(batchSize);
    inBatch = 0;
  };

  for (;;) {
    const CsvReader::Status st = reader.Read();
    if (st == CsvReader::Status::End) break;
    // Batches already sent stay in the queue; only the partly filled one is dropped.
    if (st == CsvReader::Status::Failed) return reader.Err();  // the unfinished batch is not sent
    if (st == CsvReader::Status::Rejected) {
      log::Error("failed to parse row " + BracketList(reader.Fields()), reader.Err());
      ++stats.rowsRejected;
      continue;
    }
    row.Set(reader.Fields());
    if (ConvertRow(*this, row, batch)) {
      ++stats.records;
    } else {
      ++stats.rowsRejected;
    }
    // With batchSize 2 and five good records, batches go out after the second and fourth, and the
    // fifth is sent after the loop. With batchSize 0 the count never equals it, so everything is
    // sent as one batch at the end.
    if (++inBatch == batchSize) send();
  }
  // No batch is sent when the file has no good records after the header.
  if (inBatch > 0) send();
  return {};
}

}  // namespace olvaris::cad
