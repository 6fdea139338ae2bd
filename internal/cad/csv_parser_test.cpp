/*
 * Tests the CSV path of the CAD parser from end to end. Most cases write a file into a temporary
 * folder and run ParserImpl::parseFileUpdate on it through a BatchQueue, then drain the queue and
 * inspect the returned error, the stats and the captured log lines. Others call parseCsv directly
 * over hand-made ByteSources, or call prepareCadEvents with rows given in memory. The cases cover
 * header checks, batch sizes, per-row validation, time range limits, records the reader rejects,
 * file-level failures and size limits, and a randomized mutation run. Many assertions compare
 * exact log and error text, so rewording a message means updating these tests.
 */
#include "internal/cad/csv_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <random>

#include "internal/cad/parser.h"
#include "internal/cad/testing/support.h"

namespace olvaris::cad {
namespace {

using testing::LogCapture;
using testing::TempDir;

// Six mappings, listed in the configured order. kHeader names all six in a different order plus an
// unmapped Notes column, so column positions must come from header lookup, and Notes appears only
// in the metadata.
ConfigCad CsvConfig(std::string delimiter = ",") {
  ConfigCad c;
  c.CADPath = "/cad";
  c.CADFileName = "dispatch.csv";
  c.CadMappings = {"Officer", "Case", "Id", "Category", "Dispatched", "Cleared"};
  c.CsvDelimiter = std::move(delimiter);
  c.FileFormat = "csv";
  return c;
}

const char kHeader[] = "Id,Officer,Category,Dispatched,Cleared,Case,Notes\n";

// Everything one parse leaves behind: the returned error, the batches still queued afterwards,
// whether the queue was closed by then, and the parser's counters.
struct Outcome {
  utils::Error err;
  std::vector<RawCadBatch> batches;
  bool closed = false;
  ParseStats stats;

  std::vector<RawCadEvent> Events() const {
    std::vector<RawCadEvent> all;
    for (const auto& b : batches) all.insert(all.end(), b.begin(), b.end());
    return all;
  }
};

// Batches are collected only after parseFileUpdate returns. closed is read before draining, so it
// tells whether the parser closed the queue itself, including when it fails.
Outcome ParsePath(const ConfigCad& config, const std::string& path, ParserLimits limits = {}) {
  BatchQueue queue(kBatchQueueCapacity);
  ParserImpl parser(config, limits);
  Outcome out;
  out.err = parser.parseFileUpdate(path, queue, out.stats);
  out.closed = queue.IsClosed();
  while (auto b = queue.TryReceive()) out.batches.push_back(std::move(*b));
  return out;
}

Outcome Parse(const ConfigCad& config, const std::string& content, ParserLimits limits = {}) {
  TempDir dir;
  return ParsePath(config, dir.Write("dispatch.csv", content), limits);
}

// Row one checks three things: blanks around Jane Doe are trimmed, the quoted Notes cell unescapes
// to a, "b", and the CR before LF is dropped. Row two ends in a comma, so its Notes field is
// present and empty.
TEST(CadCsvParser, RowsBecomeEvents) {
  LogCapture logs;
  const auto out = Parse(
      CsvConfig(),
      std::string(kHeader) +
          "D1, Jane Doe ,Traffic <stop> & go,2024-03-01T10:00:00.250+02:00,2024-03-01T11:00:00Z,,\"a, \"\"b\"\"\"\r\n"
          "D2,John,Theft,2024-03-02T10:00:00Z,2024-03-02T09:00:00-05:00,C-7,\n");
  ASSERT_FALSE(out.err) << out.err.message();
  EXPECT_TRUE(out.closed);
  ASSERT_EQ(out.batches.size(), 1u);
  const auto ev = out.Events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].DispatchID, "D1");
  EXPECT_EQ(ev[0].Officer, "Jane Doe");
  EXPECT_EQ(ev[0].Category, "Traffic <stop> & go");
  // The parsed time prints its fraction as .25, while the metadata keeps the cell's original .250
  // text.
  EXPECT_EQ(utils::FormatRfc3339(ev[0].DispatchTime), "2024-03-01T10:00:00.25+02:00");
  EXPECT_EQ(utils::FormatRfc3339(ev[0].ClearanceTime), "2024-03-01T11:00:00Z");
  ASSERT_TRUE(ev[0].CaseNumber.has_value());  // empty cell: present and empty
  EXPECT_EQ(*ev[0].CaseNumber, "");
  EXPECT_EQ(ev[0].MetaData,
            R"({"Case":"","Category":"Traffic \u003cstop\u003e \u0026 go","Cleared":"2024-03-01T11:00:00Z",)"
            R"("Dispatched":"2024-03-01T10:00:00.250+02:00","Id":"D1","Notes":"a, \"b\"","Officer":"Jane Doe"})");
  EXPECT_EQ(*ev[1].CaseNumber, "C-7");
  EXPECT_EQ(ev[1].ClearanceTime.offsetSeconds, -5 * 3600);  // clearance before dispatch is fine
  EXPECT_TRUE(logs.Lines().empty());
}

// Batch boundaries count the records the reader accepted, valid or not. A record rejected for its
// field count takes no slot; a row that fails validation takes a slot but adds no event.
TEST(CadCsvParser, BatchesOfFiveThousandRecords) {
  auto rows = [](int n, const std::string& extra) {
    std::string s = kHeader;
    for (int i = 0; i < n; ++i) {
      s += 'D';
      s += std::to_string(i);
      s += ",Jane,Cat,2024-03-01T10:00:00Z,2024-03-01T11:00:00Z,,\n";
    }
    s += extra;
    return s;
  };
  // Traces: 5001 rows give 5000 then 1. With 5000 good rows plus x,y, the two-field record is
  // rejected and adds no batch. With 4999 good rows plus seven empty fields, the batch closes at
  // 5000 counted rows holding 4999 events.
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"header only", kHeader, {}},
      {"5000", rows(5000, ""), {5000}},
      {"5001", rows(5001, ""), {5000, 1}},
      {"rejected record does not count", rows(5000, "x,y\n"), {5000}},
      {"invalid rows still count", rows(4999, ",,,,,,\n"), {4999}},
      {"batch of invalid rows is sent empty",
       rows(5000,
            [] {
              // A second batch filled with 5000 blank-Id rows is still sent, with no events; the
              // final Dz row opens a third batch of one, giving 5000, 0, 1.
              std::string bad;
              for (int i = 0; i < 5000; ++i) bad += ",Jane,Cat,2024-03-01T10:00:00Z,2024-03-01T11:00:00Z,,\n";
              return bad + "Dz,Jane,Cat,2024-03-01T10:00:00Z,2024-03-01T11:00:00Z,,\n";
            }()),
       {5000, 0, 1}},
  };
  for (const auto& tc : cases) {
    LogCapture logs;
    const auto out = Parse(CsvConfig(), tc.content);
    ASSERT_FALSE(out.err) << tc.name << ": " << out.err.message();
    std::vector<std::size_t> sizes;
    for (const auto& b : out.batches) sizes.push_back(b.size());
    EXPECT_EQ(sizes, tc.sizes) << tc.name;
  }
}

// Every header failure is returned, logged under "failed to read headers" with the same text, and
// sends no batch; the queue is still closed.
TEST(CadCsvParser, HeaderFailures) {
  struct Case {
    const char* name;
    ConfigCad config;
    std::string content;
    std::string error;
  } cases[] = {
      {"empty file", CsvConfig(), "", "EOF"},
      {"only blank lines", CsvConfig(), "\n\n", "EOF"},
      {"five headers", CsvConfig(), "Id,Officer,Category,Dispatched,Cleared\n",
       "unable to parse or too few headers, got 5 headers. Check CSV file headers or if the configured Delimiter is "
       "correct"},
      {"letter case counts", CsvConfig(), "Id,officer,Category,Dispatched,Cleared,Case\n",
       "missing mandatory header: Officer"},
      {"several missing", CsvConfig(), "Id,X,Category,Y,Cleared,Z\n",
       "missing mandatory header: Officer, Case, Dispatched"},
      {"byte-order mark stays in the first name", CsvConfig(),
       "\xEF\xBB\xBFOfficer,Id,Category,Dispatched,Cleared,Case\n", "missing mandatory header: Officer"},
      {"wrong separator", CsvConfig(";"), kHeader, "got 1 headers"},
      {"quote as separator", CsvConfig("\""), kHeader, "csv: invalid field or comment delimiter"},
      {"line break as separator", CsvConfig("\n"), kHeader, "csv: invalid field or comment delimiter"},
      {"broken header", CsvConfig(), "Id,Off\"icer\n", "bare \" in non-quoted-field"},
      {"names apart only in bytes that are not UTF-8", CsvConfig(),
       "Id,Officer,Category,Dispatched,Cleared,Case,Gr\xF6\xDF"
       "e,Gr\xFC\xDF"
       "e\n",
       "header names \"Gr\\xf6\\xdfe\" and \"Gr\\xfc\\xdfe\" give the same metadata key"},
      {"a replacement character beside a byte that is not UTF-8", CsvConfig(),
       "Id,Officer,Category,Dispatched,Cleared,Case,x\xEF\xBF\xBD, x\xFF\n", "give the same metadata key"},
  };
  // Missing names are listed in the order of the configured mappings, not of the file:
  // Id,X,Category,Y,Cleared,Z lacks Officer, Case and Dispatched. With ';' the comma-separated
  // header reads as one field, so the six-header minimum fails first. A leading byte-order mark
  // stays part of the first name, so Officer is not found.
  for (const auto& tc : cases) {
    LogCapture logs;
    const auto out = Parse(tc.config, tc.content);
    ASSERT_TRUE(out.err) << tc.name;
    EXPECT_NE(out.err.message().find(tc.error), std::string::npos) << tc.name << ": " << out.err.message();
    EXPECT_EQ(logs.ErrorOf("failed to read headers"), out.err.message()) << tc.name;
    EXPECT_TRUE(out.batches.empty());
    EXPECT_TRUE(out.closed);
  }
}

TEST(CadCsvParser, HeaderMatching) {
  LogCapture logs;
  // Blanks around a header are trimmed; the last of two equal headers wins.
  auto out = Parse(CsvConfig(";"),
                   " Id ;Officer;Category;Dispatched;Cleared;Case;Officer\n"
                   "D1;first;Cat;2024-03-01T10:00:00Z;2024-03-01T11:00:00Z;C;second\n");
  ASSERT_FALSE(out.err) << out.err.message();
  auto ev = out.Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].DispatchID, "D1");
  // The later Officer column wins, and the earlier value is absent from the metadata too, since a
  // repeated key keeps only its last column.
  EXPECT_EQ(ev[0].Officer, "second");
  EXPECT_EQ(ev[0].MetaData.find("first"), std::string::npos);

  // A name that is not UTF-8 but unlike every other one is kept (as JSON shows it).
  out = Parse(CsvConfig(),
              "Id,Officer,Category,Dispatched,Cleared,Case,Stra\xDF"
              "e,Stadt\n"
              "D1,Jane,Cat,2024-03-01T10:00:00Z,2024-03-01T11:00:00Z,,Main,Oslo\n");
  ASSERT_FALSE(out.err) << out.err.message();
  ASSERT_EQ(out.Events().size(), 1u);
  // Keys stay in byte order, so Stadt comes before the converted key of the non-UTF-8 name.
  EXPECT_NE(out.Events()[0].MetaData.find("\"Stadt\":\"Oslo\",\"Stra\xEF\xBF\xBD"
                                          "e\":\"Main\"}"),
            std::string::npos)
      << out.Events()[0].MetaData;

  // An empty delimiter means a comma; an unused case-number mapping leaves it absent.
  ConfigCad c = CsvConfig("");
  // With the case-number mapping empty only five names are required, but the More column is still
  // needed to reach the six-header minimum.
  c.CadMappings.CaseNumberColumn.clear();
  out =
      Parse(c, "Id,Officer,Category,Dispatched,Cleared,More\nD1,Jane,Cat,2024-03-01T10:00:00Z,2024-03-01T11:00:00Z,\n");
  ASSERT_FALSE(out.err) << out.err.message();
  ev = out.Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_FALSE(ev[0].CaseNumber.has_value());
}

// Each bad row is dropped but still leaves its one batch. It counts once in rowsRejected and is
// logged as a map of header to cell in key order, with the failing check's text in the error.
TEST(CadCsvParser, RowChecks) {
  struct Case {
    const char* name;
    std::string row;
    std::string error;  // empty: the row is good
  } cases[] = {
      {"blank officer", "D1,  ,Cat,2024-03-01T10:00:00Z,2024-03-01T11:00:00Z,,", "OfficerNameColumn has no value"},
      {"blank category and officer", "D1,,,2024-03-01T10:00:00Z,2024-03-01T11:00:00Z,,", "CategoryColumn has no value"},
      {"blank id", ",Jane,Cat,2024-03-01T10:00:00Z,2024-03-01T11:00:00Z,,", "DispatchIdColumn has no value"},
      {"blank dispatch time", "D1,Jane,Cat,,2024-03-01T11:00:00Z,,", "DispatchTimeColumn has no value"},
      {"blank instead of T", "D1,Jane,Cat,2024-03-01 10:00:00Z,2024-03-01T11:00:00Z,,", "parsing time"},
      {"no zone", "D1,Jane,Cat,2024-03-01T10:00:00Z,2024-03-01T11:00:00,,", "parsing time \"2024-03-01T11:00:00\""},
      {"fraction and offset", "D1,Jane,Cat,2024-03-01T10:00:00.5+02:00,2024-03-01T11:00:00Z,,", ""},
  };
  // Blank category together with blank officer reports CategoryColumn, so that check runs first. A
  // blank in place of T, and a time with neither Z nor an offset, both fail as time parse errors.
  for (const auto& tc : cases) {
    LogCapture logs;
    const auto out = Parse(CsvConfig(), std::string(kHeader) + tc.row + "\n");
    ASSERT_FALSE(out.err) << tc.name;
    ASSERT_EQ(out.batches.size(), 1u) << tc.name;
    if (tc.error.empty()) {
      EXPECT_EQ(out.batches[0].size(), 1u) << tc.name;
      continue;
    }
    EXPECT_TRUE(out.batches[0].empty()) << tc.name;
    const auto lines = logs.Lines();
    ASSERT_FALSE(lines.empty()) << tc.name;
    const auto& last = lines.back();
    // rfind with position 0 tests only for a prefix, so the rest of the row's map may follow.
    EXPECT_EQ(last["message"].get<std::string>().rfind("failed to create raw cad event map[Case:", 0), 0u)
        << last.dump();
    EXPECT_NE(last["error"]["message"].get<std::string>().find(tc.error), std::string::npos) << last.dump();
    EXPECT_EQ(out.stats.rowsRejected, 1u);
  }

  // The first failing check is the one logged.
  LogCapture logs;
  // Both lines come from the one bad row: a general read failure first, then the map of its cells.
  // Empty cells show as the key, a colon and nothing after it.
  Parse(CsvConfig(), std::string(kHeader) + "D1,,,2024-03-01T10:00:00Z,2024-03-01T11:00:00Z,,\n");
  EXPECT_EQ(
      logs.Messages(),
      (std::vector<std::string>{"ERROR failed to read raw data",
                                "ERROR failed to create raw cad event map[Case: Category: Cleared:2024-03-01T11:00:00Z "
                                "Dispatched:2024-03-01T10:00:00Z Id:D1 Notes: Officer:]"}));
}

TEST(CadCsvParser, TimesOutsideTheClockAreRefusedNotWrapped) {
  // Times are held as 64-bit nanoseconds; a date beyond them must not turn
  // into another one (the matcher would ask for the wrong window).
  struct Case {
    const char* dispatched;
    const char* cleared;
    const char* kept;  // the dispatch time as read; nullptr: the row is dropped
  } cases[] = {
      {"0000-01-01T00:00:00Z", "2024-03-01T11:00:00Z", nullptr},
      {"0001-01-01T00:30:00+01:00", "2024-03-01T11:00:00Z", nullptr},
      {"1677-09-21T00:12:43Z", "2024-03-01T11:00:00Z", nullptr},
      {"1677-09-21T00:12:44Z", "2024-03-01T11:00:00Z", "1677-09-21T00:12:44Z"},
      {"1677-09-21T00:12:43.145224192Z", "2262-04-11T23:47:16.854775807Z", "1677-09-21T00:12:43.145224192Z"},
      {"2024-03-01T10:00:00Z", "2262-04-11T23:47:17Z", nullptr},
      {"2024-03-01T10:00:00Z", "2924-03-05T16:00:00Z", nullptr},
      {"9999-12-31T23:59:59+02:00", "2024-03-01T11:00:00Z", nullptr},
  };
  // The kept cases sit at the very edges of what 64-bit nanoseconds hold. Moments just outside are
  // refused, such as 00:12:43 on the first day or 23:47:17 on the last, as are year 0, year 1 even
  // with an offset, and year 9999.
  for (const auto& tc : cases) {
    LogCapture logs;
    const std::string row = std::string("D1,Jane,Cat,") + tc.dispatched + "," + tc.cleared + ",,\n";
    const auto out = Parse(CsvConfig(), std::string(kHeader) + row);
    ASSERT_FALSE(out.err) << tc.dispatched;
    const auto ev = out.Events();
    if (tc.kept) {
      ASSERT_EQ(ev.size(), 1u) << tc.dispatched;
      EXPECT_EQ(utils::FormatRfc3339(ev[0].DispatchTime), tc.kept);
      EXPECT_EQ(utils::FormatRfc3339(ev[0].ClearanceTime), tc.cleared);
      continue;
    }
    EXPECT_TRUE(ev.empty()) << tc.dispatched << " read as " << utils::FormatRfc3339(ev[0].DispatchTime);
    // Each case has exactly one out-of-range time: the cleared one when dispatch is the ordinary
    // 2024 value, otherwise the dispatch one. The log names that string.
    const std::string bad = std::string(tc.dispatched).rfind("2024", 0) == 0 ? tc.cleared : tc.dispatched;
    EXPECT_NE(logs.ErrorOf("Failed to parseFileUpdate time string " + bad).find("time out of range"), std::string::npos)
        << bad;
    EXPECT_EQ(out.stats.rowsRejected, 1u);
  }
}

// Three records are rejected for different faults. 1,2,3 has three fields where the header has
// seven. "Cat"x has text after a closing quote, so only D2 and Jane were read before the fault.
// The last record opens a quote the input never closes. Each is logged with the fields read so far
// and skipped; the good row before them still becomes an event.
TEST(CadCsvParser, RejectedRecordsAreLoggedAndSkipped) {
  LogCapture logs;
  const auto out = Parse(CsvConfig(), std::string(kHeader) +
                                          "D1,Jane,Cat,2024-03-01T10:00:00Z,2024-03-01T11:00:00Z,,\n"
                                          "1,2,3\n"
                                          "D2,Jane,\"Cat\"x,2024-03-01T10:00:00Z,2024-03-01T11:00:00Z,,\n"
                                          "D3,Jane,Cat,2024-03-01T10:00:00Z,2024-03-01T11:00:00Z,,\"open\n");
  ASSERT_FALSE(out.err);
  ASSERT_EQ(out.Events().size(), 1u);
  EXPECT_EQ(logs.Messages(),
            (std::vector<std::string>{"ERROR failed to parse row [1 2 3]", "ERROR failed to parse row [D2 Jane]",
                                      "ERROR failed to parse row [D3 Jane Cat 2024-03-01T10:00:00Z "
                                      "2024-03-01T11:00:00Z ]"}));
  EXPECT_EQ(logs.ErrorOf("failed to parse row [1 2 3]"), "record on line 3: wrong number of fields");
  EXPECT_EQ(out.stats.rowsRejected, 3u);
}

// Hands over up to n bytes of its data on the first call and fails on every later call, so the
// parser meets a read error right after the buffered rows.
class ErrorAfter : public ByteSource {
 public:
  explicit ErrorAfter(std::string data) : data_(std::move(data)) {}
  utils::Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (sent_) return utils::Error("read: input/output error");
    sent_ = true;
    const std::size_t k = std::min(n, data_.size());
    std::copy_n(data_.data(), k, buf);
    return k;
  }

 private:
  std::string data_;
  bool sent_ = false;
};

// With a batch size of three, seven rows fill two batches that are sent before the failure. The
// seventh row sat only in the open batch, which is lost. The source's error comes back unchanged.
TEST(CadCsvParser, ReadFailureLosesOnlyTheOpenBatch) {
  LogCapture logs;
  std::string content = kHeader;
  for (int i = 0; i < 7; ++i) content += "D,Jane,Cat,2024-03-01T10:00:00Z,2024-03-01T11:00:00Z,,\n";
  ErrorAfter src(content);
  BatchQueue queue(100);
  ParserImpl parser(CsvConfig(), ParserLimits{.csvBatchSize = 3});
  ParseStats stats;
  const utils::Error err = parser.parseCsv(src, queue, stats);
  EXPECT_EQ(err.message(), "read: input/output error");
  std::vector<std::size_t> sizes;
  while (auto b = queue.TryReceive()) sizes.push_back(b->size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3}));
}

// Each file-level failure returns an error and closes the queue. A missing or non-regular path is
// also logged, but an unsupported format is not. The format must match csv exactly, so CSV and an
// empty format are refused.
TEST(CadCsvParser, FileLevelFailuresCloseTheQueue) {
  TempDir dir;
  const std::string good = dir.Write("dispatch.csv", kHeader);
  struct Case {
    const char* name;
    std::string path;
    ConfigCad config;
    std::string error;
    std::string logged;  // empty: nothing logged
  } cases[] = {
      {"missing file", dir.File("nope.csv"), CsvConfig(), "No such file",
       "failed to find file " + dir.File("nope.csv")},
      {"upper-case format", good,
       [] {
         auto c = CsvConfig();
         c.FileFormat = "CSV";
         return c;
       }(),
       "not supported file format", ""},
      {"empty format", good,
       [] {
         auto c = CsvConfig();
         c.FileFormat = "";
         return c;
       }(),
       "not supported file format", ""},
      {"folder named like the file", dir.path(), CsvConfig(), "not a regular file",
       "failed to open file " + dir.path()},
  };
  for (const auto& tc : cases) {
    LogCapture logs;
    const auto out = ParsePath(tc.config, tc.path);
    EXPECT_NE(out.err.message().find(tc.error), std::string::npos) << tc.name << ": " << out.err.message();
    EXPECT_TRUE(out.closed) << tc.name;
    if (tc.logged.empty()) {
      EXPECT_TRUE(logs.Lines().empty()) << tc.name;
    } else {
      EXPECT_EQ(logs.ErrorOf(tc.logged), out.err.message()) << tc.name;
    }
  }
}

// A file exactly maxFileSize bytes long is parsed. With a limit one byte lower, it is refused
// before any row, with the path in the log.
TEST(CadCsvParser, SizeLimitBoundary) {
  const std::string content = std::string(kHeader) + "D1,Jane,Cat,2024-03-01T10:00:00Z,2024-03-01T11:00:00Z,,\n";
  {
    LogCapture logs;
    const auto out = Parse(CsvConfig(), content, ParserLimits{.maxFileSize = content.size()});
    EXPECT_FALSE(out.err) << out.err.message();
    EXPECT_EQ(out.Events().size(), 1u);
  }
  {
    LogCapture logs;
    TempDir dir;
    const std::string path = dir.Write("dispatch.csv", content);
    const auto out = ParsePath(CsvConfig(), path, ParserLimits{.maxFileSize = content.size() - 1});
    EXPECT_EQ(out.err.message(), "max file size exceeded");
    EXPECT_EQ(logs.ErrorOf(path + " exceeds the maximum file size limit"), "max file size exceeded");
    EXPECT_TRUE(out.closed);
  }
}

TEST(CadCsvParser, RealLimitIsOneGibibyte) {
  // Sparse files: only the size is real. An XML parse stops at the first NUL
  // byte, which shows that the size check let the file through.
  TempDir dir;
  ConfigCad xml = CsvConfig();
  xml.FileFormat = "xml";
  // Any mappings will do here, since parsing stops at the first NUL before any element is read.
  xml.CadMappings = {"r>o", "r>c", "r>i", "r>g", "r>d", "r>e"};
  const std::string path = dir.File("big.xml");
  for (std::uint64_t size : {kMaxFileSize, kMaxFileSize + 1}) {
    LogCapture logs;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate extends the empty file to size bytes without writing data, so its whole content
    // reads as NUL bytes.
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
    ::close(fd);
    const auto out = ParsePath(xml, path);
    if (size == kMaxFileSize) {
      EXPECT_NE(out.err.message().find("XML syntax error"), std::string::npos) << out.err.message();
    } else {
      EXPECT_EQ(out.err.message(), "max file size exceeded");
    }
  }
}

// FileSource gets a 60-byte limit over a 100-byte file. Reading seven bytes at a time must end in
// the size error instead of delivering all 100 bytes, with at most one byte past the limit read.
TEST(CadCsvParser, GrowingFileIsCutAtTheLimit) {
  TempDir dir;
  const std::string path = dir.Write("dispatch.csv", std::string(100, 'x'));
  const int fd = ::open(path.c_str(), O_RDONLY);
  FileSource src(fd, path, 60);  // as if the file had grown past the limit after the size check
  char buf[256];
  std::size_t total = 0;
  utils::Error err;
  for (;;) {
    auto n = src.Read(buf, 7);
    if (!n) {
      err = n.error();
      break;
    }
    if (*n == 0) break;
    total += *n;
  }
  ::close(fd);
  EXPECT_EQ(err.message(), "max file size exceeded");
  EXPECT_LE(total, 61u);
}

// Opening a FIFO for reading blocks until a writer appears, so the parse runs on another thread
// and the test waits at most ten seconds. The expected outcome is a "not a regular file" refusal.
TEST(CadCsvParser, FifoDoesNotHang) {
  TempDir dir;
  const std::string path = dir.File("dispatch.csv");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  LogCapture logs;
  auto done = std::async(std::launch::async, [&] { return ParsePath(CsvConfig(), path); });
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Unblock the parser so the test ends, then fail.
    const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
    FAIL() << "parsing a FIFO blocked";
  }
  const auto out = done.get();
  EXPECT_NE(out.err.message().find("not a regular file"), std::string::npos) << out.err.message();
  EXPECT_TRUE(out.closed);
}

// Headers are passed in directly, including the unmapped b and a. Upper-case keys sort before
// lower-case ones in byte order, so the metadata starts with Case and Category and ends with a
// then b. The second row, with a blank officer, is dropped.
TEST(CadCsvParser, PrepareCadEventsKeepsGoodRows) {
  LogCapture logs;
  const ParserImpl parser(CsvConfig());
  const std::vector<std::string> headers = {"b", "Id", "Officer", "Category", "Dispatched", "Cleared", "Case", "a"};
  const auto events =
      prepareCadEvents(parser,
                       {{"2", "D1", "Jane", "Cat", "2024-03-01T10:00:00Z", "2024-03-01T11:00:00Z", "C", "<1>"},
                        {"2", "D2", "", "Cat", "2024-03-01T10:00:00Z", "2024-03-01T11:00:00Z", "C", "1"}},
                       headers);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].MetaData.substr(0, 24), R"({"Case":"C","Category":")");
  EXPECT_NE(events[0].MetaData.find(R"("a":"\u003c1\u003e","b":"2"})"), std::string::npos) << events[0].MetaData;
}

}  // namespace
}  // namespace olvaris::cad

namespace olvaris::cad {
namespace {

// Each of 1000 rounds copies a valid file that has quoted commas, doubled quotes and quoted line
// breaks. It applies one to six random edits: a byte replaced from a small alphabet, or one to
// five bytes erased. Whatever parseCsv returns, every event that reached the queue must have an
// officer.
TEST(CadCsvParser, MutatedFilesFailCleanly) {
  std::string base = kHeader;
  for (int i = 0; i < 20; ++i)
    base += "D1,\"Jane, \"\"J\"\"\",Cat,2024-03-01T10:00:00Z,2024-03-01T11:00:00Z,,\"a\nb\"\r\n";
  // sizeof counts the literal's terminating NUL, which the -1 below leaves out; the NUL written
  // inside the literal stays among the choices.
  const char alphabet[] = ",\"\r\n ;\xC3\xA9\xFF\0aZ<&";
  std::mt19937 rng(9);
  LogCapture logs;
  for (int round = 0; round < 1000; ++round) {
    std::string text = base;
    for (int e = 0; e < 1 + int(rng() % 6); ++e) {
      const std::size_t at = rng() % text.size();
      if (rng() % 2) {
        text[at] = alphabet[rng() % (sizeof alphabet - 1)];
      } else {
        text.erase(at, 1 + rng() % 5);
      }
      // An erase can empty the text; a lone quote keeps rng() % text.size() from dividing by zero
      // on the next edit.
      if (text.empty()) text = "\"";
    }
    StringSource src(text, 1 + rng() % 100);
    BatchQueue queue(100);
    // A 16-byte read buffer and seven-row batches make buffer compaction, buffer growth and batch
    // boundaries happen often even in these short files.
    ParserImpl parser(CsvConfig(), ParserLimits{.csvBatchSize = 7, .readBufferSize = 16});
    ParseStats stats;
    (void)parser.parseCsv(src, queue, stats);
    queue.Close();
    while (auto b = queue.TryReceive()) {
      for (const auto& e : *b) EXPECT_FALSE(e.Officer.empty());
    }
  }
}

}  // namespace
}  // namespace olvaris::cad
