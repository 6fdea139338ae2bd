/*
 * Reads CSV records from a ByteSource through a buffer that holds the current line and grows when
 * one line fills it. Read skips empty lines and splits one record into fields. Unquoted fields
 * stay as views into the buffer. Quoted fields are unescaped into record_, and a quoted field can
 * continue onto further lines. Before each further line is fetched, the buffer views are copied
 * into record_, because fetching may move or reallocate the buffer. fields_ is built only at the
 * end, and the first record read fixes the field count that later records must match.
 */
#include "internal/cad/csv_reader.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace olvaris::cad {

namespace {

const char kBareQuote[] = "bare \" in non-quoted-field";
const char kQuote[] = "extraneous or missing \" in quoted-field";

// First position in [p, e) holding `sep` or '"', or e.
inline const char* FindSepOrQuote(const char* p, const char* e, char sep) {
#if defined(__SSE2__)
  // Sixteen bytes are compared at once. Bit i of the movemask is set where byte i equals the
  // separator or a quote, and ctz picks the first such byte; the plain loop below covers the tail
  // of fewer than 16 bytes.
  const __m128i vs = _mm_set1_epi8(sep);
  const __m128i vq = _mm_set1_epi8('"');
  while (e - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, vs), _mm_cmpeq_epi8(v, vq)));
    if (m) return p + __builtin_ctz(unsigned(m));
    p += 16;
  }
#endif
  while (p < e && *p != sep && *p != '"') ++p;
  return p;
}

std::string ParseErrorText(long long startLine, long long line, long long column, const char* what) {
  if (startLine != line)
    return "record on line " + std::to_string(startLine) + "; parse error on line " + std::to_string(line) +
           ", column " + std::to_string(column) + ": " + what;
  return "parse error on line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
}

}  // namespace

// The buffer is at least 16 bytes, so Fill's doubling always adds room.
CsvReader::CsvReader(ByteSource& src, char separator, std::size_t bufferSize)
    : src_(src), sep_(separator), buf_(bufferSize < 16 ? 16 : bufferSize) {}

bool CsvReader::Fill() {
  // Keep the unread tail; grow when a single line fills the whole buffer.
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    scan_ -= pos_;
    pos_ = 0;
  }
  // After compaction, a full buffer means one unfinished line takes all of it; doubling, say from
  // 16 to 32, leaves room for more. Any views into the buffer are invalid after this point.
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
  auto got = src_.Read(buf_.data() + end_, buf_.size() - end_);
  if (!got) {
    srcErr_ = got.error();
    return false;
  }
  // A zero-byte read marks the end of input. Fill returns false only on a source error.
  if (*got == 0) eof_ = true;
  end_ += *got;
  return true;
}

bool CsvReader::NextLine(Line& line) {
  for (;;) {
    // The search starts at scan_, so a long line split over many reads is scanned only once.
    if (scan_ < end_) {
      const void* nl = std::memchr(buf_.data() + scan_, '\n', end_ - scan_);
      if (nl) {
        const char* b = buf_.data() + pos_;
        const char* q = static_cast<const char*>(nl);
        const char* e = q;
        if (e > b && e[-1] == '\r') --e;
        line = Line{b, e, true};
        // The next line begins after the LF. The Line views point into buf_ and stay valid only
        // until the next Fill.
        pos_ = std::size_t(q - buf_.data()) + 1;
        scan_ = pos_;
        ++numLine_;
        return true;
      }
      scan_ = end_;
    }
    // At the end of input, a remainder without LF becomes one last line with newline false. Since
    // pos_ < end_ there, e[-1] is in range.
    if (eof_) {
      if (pos_ == end_) return false;
      const char* b = buf_.data() + pos_;
      const char* e = buf_.data() + end_;
      if (e[-1] == '\r') --e;  // a CR right before the end of the input is dropped
      line = Line{b, e, false};
      pos_ = scan_ = end_;
      ++numLine_;
      return true;
    }
    if (!Fill()) return false;
  }
}

void CsvReader::MoveBufferFieldsToRecord(std::size_t& openFieldStart) {
  // With no field pointing into the buffer there is nothing to copy.
  bool any = false;
  for (const FieldRef& r : refs_) any = any || r.p;
  if (!any) return;
  // Keep the open field last in record_, where it goes on growing.
  const std::string open = record_.substr(openFieldStart);
  record_.resize(openFieldStart);
  for (FieldRef& r : refs_) {
    if (!r.p) continue;
    r.off = record_.size();
    record_.append(r.p, r.len);
    r.p = nullptr;
  }
  openFieldStart = record_.size();
  record_ += open;
}

CsvReader::Status CsvReader::Reject(std::string message) {
  err_ = utils::Error(std::move(message));
  return Status::Rejected;
}

CsvReader::Status CsvReader::Read() {
  fields_.clear();
  err_ = {};
  // The separator is checked on every call, so an unusable one fails each Read instead of
  // misreading fields.
  if (!ValidSeparator(sep_)) {
    err_ = utils::Error("csv: invalid field or comment delimiter");
    return Status::Failed;
  }

  Line line{};
  for (;;) {
    // A source error ends reading as Failed; a plain end of input returns End with "EOF".
    if (!NextLine(line)) {
      if (srcErr_) {
        err_ = srcErr_;
        return Status::Failed;
      }
      err_ = utils::Error("EOF");
      return Status::End;
    }
    if (line.begin != line.end) break;  // empty lines are skipped
  }

  record_.clear();
  refs_.clear();
  // The record keeps the number of its first line, even when quotes carry it over several lines.
  const long long recLine = numLine_;
  const char* p = line.begin;
  const char* lineStart = line.begin;
  std::string fault;

  for (;;) {  // one field per round
    // A field that is empty at the end of the line, or does not start with a quote, is unquoted.
    // So "a," yields the two fields "a" and "".
    if (p == line.end || *p != '"') {
      const char* f = FindSepOrQuote(p, line.end, sep_);
      // A quote inside an unquoted field rejects the record; the column is 1-based within the
      // current line.
      if (f < line.end && *f == '"') {
        fault = ParseErrorText(recLine, numLine_, (f - lineStart) + 1, kBareQuote);
        break;
      }
      refs_.push_back(FieldRef{p, 0, std::size_t(f - p)});
      if (f < line.end) {
        p = f + 1;
        continue;
      }
      break;
    }
    // Quoted field.
    ++p;
    std::size_t fieldStart = record_.size();
    bool fieldDone = false, recordDone = false;
    while (!fieldDone) {
      const char* q = static_cast<const char*>(std::memchr(p, '"', std::size_t(line.end - p)));
      if (q) {
        record_.append(p, std::size_t(q - p));
        p = q + 1;
        if (p < line.end && *p == '"') {
          record_.push_back('"');
          ++p;
        } else if (p < line.end && *p == sep_) {
          ++p;
          refs_.push_back(FieldRef{nullptr, fieldStart, record_.size() - fieldStart});
          fieldDone = true;
        } else if (p == line.end) {
          refs_.push_back(FieldRef{nullptr, fieldStart, record_.size() - fieldStart});
          fieldDone = recordDone = true;
        } else {
          fault = ParseErrorText(recLine, numLine_, (q - lineStart) + 1, kQuote);
          fieldDone = recordDone = true;
        }
      } else if (p < line.end || line.newline) {
        // The field goes on past the line break.
        record_.append(p, std::size_t(line.end - p));
        // The line's CR, if any, was already dropped, so a quoted CR LF is stored as a single LF.
        if (line.newline) record_.push_back('\n');
        const long long lastLine = numLine_;
        const long long lastCol = (line.end - lineStart) + (line.newline ? 1 : 0) + 1;
        // This must happen before NextLine, whose Fill can move or reallocate buf_ and leave the
        // buffer views dangling.
        MoveBufferFieldsToRecord(fieldStart);  // reading on may move the buffer
        if (!NextLine(line)) {
          if (srcErr_) {
            err_ = srcErr_;
            return Status::Failed;
          }
          // The input ended inside quotes, so the fault is placed just past the last line read.
          fault = ParseErrorText(recLine, lastLine, lastCol, kQuote);
          fieldDone = recordDone = true;
        } else {
          p = lineStart = line.begin;
        }
      } else {
        fault = ParseErrorText(recLine, numLine_, (p - lineStart) + 1, kQuote);
        fieldDone = recordDone = true;
      }
    }
    if (recordDone) break;
  }

  fields_.reserve(refs_.size());
  // Buffer views and record_ ranges become string_views only now, after record_ has stopped
  // growing and can no longer reallocate.
  for (const FieldRef& r : refs_) fields_.emplace_back(r.p ? r.p : record_.data() + r.off, r.len);
  const int count = int(fields_.size());
  // The first record read sets the expected field count. Later records with a different count are
  // rejected, unless an earlier fault already supplied the message.
  if (fieldsPerRecord_ < 0) {
    fieldsPerRecord_ = count;
  } else if (fault.empty() && count != fieldsPerRecord_) {
    fault = "record on line " + std::to_string(recLine) + ": wrong number of fields";
  }
  if (!fault.empty()) return Reject(std::move(fault));
  return Status::Record;
}

}  // namespace olvaris::cad
