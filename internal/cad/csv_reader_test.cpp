/*
 * Table-driven tests for CsvReader: each case feeds a text through a StringSource and expects a
 * fixed run of Record and Rejected results, then End. Every case is replayed with chunk sizes 1,
 * 3, 7 and unlimited, and with a 16-byte and a 1 MiB buffer, so records, quotes and CR/LF pairs
 * are split at many positions. Further tests cover separators the reader refuses, a source whose
 * second Read fails, and fields far larger than the starting buffer.
 */
#include "internal/cad/csv_reader.h"

#include <gtest/gtest.h>

#include "internal/utils/strings.h"

namespace olvaris::cad {
namespace {

// One expected Read result. For a rejected record, `fields` holds the fields collected before the
// fault, for example {"ok"} when the bad quote sits in the second field. `error` only has to
// appear somewhere in Err().message().
struct Want {
  char kind;  // 'R' record, 'X' rejected
  std::vector<std::string> fields;
  std::string error = {};  // part of the error text (rejected only)
};

// The final End is not listed in `want`; the test itself checks End, the "EOF" message and a
// second End after it.
struct Case {
  const char* name;
  std::string input;
  char sep;
  std::vector<Want> want;  // End follows
};

std::vector<Case> Cases() {
  return {
      {"plain", "a,b,c\n1,2,3\n", ',', {{'R', {"a", "b", "c"}}, {'R', {"1", "2", "3"}}}},
      {"crlf", "a,b\r\n1,2\r\n", ',', {{'R', {"a", "b"}}, {'R', {"1", "2"}}}},
      {"no final line break", "a,b\n1,2", ',', {{'R', {"a", "b"}}, {'R', {"1", "2"}}}},
      {"cr before end of input dropped", "a,b\n1,2\r", ',', {{'R', {"a", "b"}}, {'R', {"1", "2"}}}},
      {"cr cr lf keeps one cr", "a\nx\r\r\n", ',', {{'R', {"a"}}, {'R', {"x\r"}}}},
      {"lone cr inside a field", "a,b\nx\ry,z\n", ',', {{'R', {"a", "b"}}, {'R', {"x\ry", "z"}}}},
      {"empty lines skipped", "\n\na,b\n\n\r\n1,2\n\n", ',', {{'R', {"a", "b"}}, {'R', {"1", "2"}}}},
      {"quoted separator and line break",
       "a,b\n\"x,y\",\"line1\nline2\"\n",
       ',',
       {{'R', {"a", "b"}}, {'R', {"x,y", "line1\nline2"}}}},
      {"crlf folded inside quotes", "a,b\r\n\"l1\r\nl2\",z\r\n", ',', {{'R', {"a", "b"}}, {'R', {"l1\nl2", "z"}}}},
      {"empty line inside quotes kept", "a\n\"x\n\ny\"\n", ',', {{'R', {"a"}}, {'R', {"x\n\ny"}}}},
      {"doubled quotes", "a\n\"he said \"\"hi\"\"\"\n", ',', {{'R', {"a"}}, {'R', {"he said \"hi\""}}}},
      {"empty quoted and trailing separator", "a,b,c\n\"\",,\n", ',', {{'R', {"a", "b", "c"}}, {'R', {"", "", ""}}}},
      {"leading blanks kept", "a, b\n", ',', {{'R', {"a", " b"}}}},
      {"byte-order mark kept",
       "\xEF\xBB\xBF"
       "a,b\n",
       ',',
       {{'R',
         {"\xEF\xBB\xBF"
          "a",
          "b"}}}},
      {"quoted field then crlf", "a\n\"x\"\r\n\"y\"", ',', {{'R', {"a"}}, {'R', {"x"}}, {'R', {"y"}}}},
      {"bare quote in first field",
       "a,b\nx\"y,z\nok,1\n",
       ',',
       {{'R', {"a", "b"}},
        {'X', {}, "parse error on line 2, column 2: bare \" in non-quoted-field"},
        {'R', {"ok", "1"}}}},
      {"bare quote later in the row",
       "a,b\nok,x\"y\nq,r\n",
       ',',
       {{'R', {"a", "b"}}, {'X', {"ok"}, "line 2, column 5: bare"}, {'R', {"q", "r"}}}},
      {"blank before quote is unquoted",
       "a,b\n \"x\",y\nq,r\n",
       ',',
       {{'R', {"a", "b"}}, {'X', {}, "bare \" in non-quoted-field"}, {'R', {"q", "r"}}}},
      {"text after closing quote",
       "a,b\n\"x\"y,z\nq,r\n",
       ',',
       {{'R', {"a", "b"}}, {'X', {}, "extraneous or missing \" in quoted-field"}, {'R', {"q", "r"}}}},
      {"fault on a later line of a record",
       "a,b\n\"l1\nl2\"x,y\nq,r\n",
       ',',
       {{'R', {"a", "b"}}, {'X', {}, "record on line 2; parse error on line 3"}, {'R', {"q", "r"}}}},
      {"field counts",
       "a,b\n1,2,3\n4\n5,6\n",
       ',',
       {{'R', {"a", "b"}},
        {'X', {"1", "2", "3"}, "record on line 2: wrong number of fields"},
        {'X', {"4"}, "record on line 3: wrong number of fields"},
        {'R', {"5", "6"}}}},
      {"blank line is a record", "a,b\n   \n", ',', {{'R', {"a", "b"}}, {'X', {"   "}, "wrong number of fields"}}},
      {"unclosed quote at end of input",
       "a,b\n1,\"open\nmore",
       ',',
       {{'R', {"a", "b"}}, {'X', {"1"}, "extraneous or missing \" in quoted-field"}}},
      {"quote opened at end of input", "a,b\n1,\"", ',', {{'R', {"a", "b"}}, {'X', {"1"}, "extraneous or missing"}}},
      {"semicolon", "a;b\n1,2;3\n", ';', {{'R', {"a", "b"}}, {'R', {"1,2", "3"}}}},
      {"tab", "a\tb\n\"1\t2\"\t3\n", '\t', {{'R', {"a", "b"}}, {'R', {"1\t2", "3"}}}},
      {"high byte separator",
       "a\xA7"
       "b\n1\xA7"
       "2\n",
       '\xA7',
       {{'R', {"a", "b"}}, {'R', {"1", "2"}}}},
      {"empty input", "", ',', {}},
      {"only empty lines", "\n\r\n\n", ',', {}},
  };
}

// Renders the fields in Go-style quotes for failure messages, so embedded CR, LF and quotes stay
// visible.
std::string Show(const std::vector<std::string_view>& f) {
  std::string s = "[";
  for (auto v : f) s += utils::QuoteGo(v) + " ";
  return s + "]";
}

TEST(CadCsvReader, Records) {
  for (const auto& tc : Cases()) {
    // Chunk 1 gives the reader one byte per Read, so every token, including "\r\n" and a doubled
    // quote, straddles reads. SIZE_MAX gives the whole input at once.
    for (std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(7), SIZE_MAX}) {
      // 16 bytes is shorter than several of the lines, so the reader has to refill or grow its
      // buffer. 1 << 20 holds every input whole.
      for (std::size_t bufSize : {std::size_t(16), std::size_t(1) << 20}) {
        SCOPED_TRACE(std::string(tc.name) + " chunk=" + std::to_string(chunk) + " buf=" + std::to_string(bufSize));
        StringSource src(tc.input, chunk);
        CsvReader r(src, tc.sep, bufSize);
        for (const Want& w : tc.want) {
          const auto st = r.Read();
          // The status is asserted before the fields. On a mismatch the current error and fields
          // are printed to show what the reader returned instead.
          ASSERT_EQ(st, w.kind == 'R' ? CsvReader::Status::Record : CsvReader::Status::Rejected)
              << r.Err().message() << " " << Show(r.Fields());
          // The reader's field views are copied into strings to compare them with the expected
          // vector.
          ASSERT_EQ(std::vector<std::string>(r.Fields().begin(), r.Fields().end()), w.fields);
          if (w.kind == 'X') {
            EXPECT_NE(r.Err().message().find(w.error), std::string::npos) << r.Err().message();
          }
        }
        // After the last expected result the reader must report End with the message "EOF", and
        // End again on a further call.
        ASSERT_EQ(r.Read(), CsvReader::Status::End) << Show(r.Fields());
        EXPECT_EQ(r.Err().message(), "EOF");
        EXPECT_EQ(r.Read(), CsvReader::Status::End);
      }
    }
  }
}

TEST(CadCsvReader, UnusableSeparators) {
  // Quote, CR, LF and NUL cannot separate fields. The reader is still constructed, and it reports
  // Failed on the first Read.
  for (char sep : {'"', '\r', '\n', '\0'}) {
    StringSource src("a,b\n");
    CsvReader r(src, sep);
    EXPECT_EQ(r.Read(), CsvReader::Status::Failed);
    EXPECT_EQ(r.Err().message(), "csv: invalid field or comment delimiter");
  }
}

// Hands out up to n bytes of `first_` on the first Read and fails every later Read, which models
// an I/O error partway through a file.
class FailingSource : public ByteSource {
 public:
  explicit FailingSource(std::string first) : first_(std::move(first)) {}
  utils::Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (done_) return utils::Error("read /x: input/output error");
    done_ = true;
    const std::size_t k = std::min(n, first_.size());
    std::copy_n(first_.data(), k, buf);
    return k;
  }

 private:
  std::string first_;
  bool done_ = false;
};

TEST(CadCsvReader, SourceErrorFails) {
  // The text ends in the unfinished record "3,". The third Read needs more bytes and meets the
  // error, which surfaces as Failed with the source's message unchanged, after the two complete
  // records.
  FailingSource src("a,b\n1,2\n3,");
  CsvReader r(src, ',');
  EXPECT_EQ(r.Read(), CsvReader::Status::Record);
  EXPECT_EQ(r.Read(), CsvReader::Status::Record);
  EXPECT_EQ(r.Read(), CsvReader::Status::Failed);
  EXPECT_EQ(r.Err().message(), "read /x: input/output error");
}

TEST(CadCsvReader, LongLinesGrowTheBuffer) {
  std::string big(100000, 'x');
  // Two 100000-byte fields, the second quoted and spanning a line break, are read in 4096-byte
  // chunks into a 16-byte starting buffer, so the reader must grow its buffer far beyond its
  // start.
  const std::string input = "a,b\n" + big + ",\"" + big + "\n" + big + "\"\n";
  StringSource src(input, 4096);
  CsvReader r(src, ',', 16);
  ASSERT_EQ(r.Read(), CsvReader::Status::Record);
  ASSERT_EQ(r.Read(), CsvReader::Status::Record);
  EXPECT_EQ(r.Fields()[0], big);
  EXPECT_EQ(r.Fields()[1], big + "\n" + big);
  EXPECT_EQ(r.Read(), CsvReader::Status::End);
}

}  // namespace
}  // namespace olvaris::cad
