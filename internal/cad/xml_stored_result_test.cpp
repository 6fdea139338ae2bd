// The whole stored result of XML files with every awkward construct, read
// through every way the input can be split and every way the parser may hold
// or stream: each event field by field, the incidents' parts, the counters
// and the log lines. A small file is compared with a written-down result, a
// large one by digest; speed work on the reader must leave both as they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "internal/cad/parser.h"
#include "internal/cad/testing/support.h"
#include "internal/cad/text.h"
#include "internal/utils/fs.h"
#include "internal/utils/timefmt.h"

#ifndef OLVARIS_CAD_TESTDATA
#error "OLVARIS_CAD_TESTDATA must name the folder of the golden files"
#endif

namespace olvaris::cad {
namespace {

using testing::LogCapture;

ConfigCad Config() {
  ConfigCad c;
  c.CADPath = "/cad";
  c.FileFormat = "xml";
  // Officer and times through the repeated Unit, the category through a
  // repeated Call: two groups multiply. The file's root has a prefix, which
  // is not looked at.
  c.CadMappings = {"Export>Incidents>Incident>Units>Unit>Officer",
                   "Export>Incidents>Incident>Case",
                   "Export>Incidents>Incident>Number",
                   "Export>Incidents>Incident>Call>Type",
                   "Export>Incidents>Incident>Units>Unit>Dispatched",
                   "Export>Incidents>Incident>Units>Unit>Cleared"};
  return c;
}

// Awkward texts: entities, character references, CDATA, comments and
// processing instructions inside runs, multi-byte UTF-8, characters JSON
// escapes, white space to trim and to keep.
const char* const kTexts[] = {
    "plain",
    "  padded  ",
    "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;",
    "&#x263A; &#233;&#10;next&#9;tab&#13;",
    "<![CDATA[<raw> & ]]>tail",
    "be<!-- note -->fore<?pi data?>after",
    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x93",
    "back\\slash \"quoted\" \x7f",
    "line one\n   line two\n",
    "",
    "   ",
    "<![CDATA[]]>",
    "x<![CDATA[ y ]]>z",
    "&lt;/Officer&gt;",
    "\xe2\x80\xa8sep\xe2\x80\xa9",
};

const char* const kTimes[] = {
    "2024-03-01T10:00:00Z",      "2024-03-01T10:00:00.123+02:00", "2024-12-31T23:59:59.999999999-05:30",
    "  2024-03-01T10:00:00Z  ",  "2024-03-01 10:00:00Z",          "soon",
    "2024-02-29T00:00:00+14:00",
};

std::string Pick(std::mt19937& rng, const char* const* list, std::size_t n) { return list[rng() % n]; }

// One incident; `i` steers which awkward parts it has.
std::string Incident(std::mt19937& rng, int i, std::size_t longText) {
  constexpr std::size_t kTextCount = std::size(kTexts), kTimeCount = std::size(kTimes);
  std::string s = i % 5 == 0 ? "<x:Incident id=\"" + std::to_string(i) + "\">" : "\n  <Incident>\n";
  s += "<Number>N" + std::to_string(i) + (i % 11 == 0 ? " &amp; more" : "") + "</Number>";
  if (i % 13 != 7) s += "<Case>" + Pick(rng, kTexts, kTextCount) + "</Case>";
  const int calls = 1 + int(rng() % 3);
  for (int c = 0; c < calls; ++c)
    s += "<Call kind=\"k\"><Type>" + Pick(rng, kTexts, kTextCount) + " t" + std::to_string(c) + "</Type></Call>";
  if (longText) {
    // Longer than a text block once written as JSON; ampersands grow six-fold there.
    s += "<Narrative>";
    for (std::size_t k = 0; k < longText; ++k) s += k % 3 == 0 && i % 2 ? "&amp;" : "n";
    s += "</Narrative>";
  }
  s += "<Units>";
  const int units = i % 17 == 3 ? 0 : 1 + int(rng() % 3);
  for (int u = 0; u < units; ++u) {
    s += "\n    <Unit code=\"U" + std::to_string(u) + "\">";
    if (i % 19 != 4) s += "<Officer>" + Pick(rng, kTexts, kTextCount) + " o" + std::to_string(u) + "</Officer>";
    s += "<Dispatched>" + Pick(rng, kTimes, kTimeCount) + "</Dispatched>";
    s += "<Cleared>" + std::string(kTimes[(i + u) % 3]) + "</Cleared>";
    s += "<Radio><Channel>" + std::to_string(rng() % 16) + "</Channel><Channel>b</Channel></Radio>";
    if (u == 1) s += "text in the unit<Extra>e</Extra>more text";
    s += "</Unit>";
  }
  s += "</Units>";
  if (i % 23 == 9) {
    // An incident inside an incident is one of its own.
    s += "<Incident><Number>inner" + std::to_string(i) +
         "</Number><Call><Type>inner</Type></Call><Units><Unit><Officer>in</Officer><Dispatched>" + kTimes[0] +
         "</Dispatched><Cleared>" + kTimes[1] + "</Cleared></Unit></Units></Incident>";
  }
  s += i % 5 == 0 ? "</x:Incident>" : "</Incident>";
  return s;
}

std::string Document(int incidents, std::size_t longEvery, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- export -->\n<x:Export xmlns:x=\"urn:x\">\n<Incidents>";
  for (int i = 0; i < incidents; ++i) {
    const std::size_t longText = longEvery && i % int(longEvery) == 1 ? 12000 + std::size_t(i) : 0;
    s += Incident(rng, i, longText);
    if (i == incidents / 2) {
      // Too many rows: skipped with a log line, the others go on.
      s += "<Incident><Number>big</Number>";
      for (int c = 0; c < 80; ++c) s += "<Call><Type>c</Type></Call>";
      s += "<Units>";
      for (int u = 0; u < 70; ++u) s += "<Unit><Officer>o</Officer></Unit>";
      s += "</Units></Incident>";
    }
  }
  s += "\n</Incidents>\n<?done?></x:Export>\n";
  return s;
}

void AppendTime(std::string& out, const utils::Time& t) {
  out += utils::FormatRfc3339(t);
  out += ' ';
  out += std::to_string(t.UnixNanos());
  out += ' ';
  out += std::to_string(t.offsetSeconds);
}

// Everything the matcher and the logs see of one parse, one line per event.
std::string StoredResult(const std::string& doc, std::size_t chunk, ParserLimits limits) {
  LogCapture logs;
  BatchQueue queue(kBatchQueueCapacity);
  ParserImpl parser(Config(), limits);
  ParseStats stats;
  StringSource src(doc, chunk);
  const utils::Error err = parser.parseXml(src, "/cad/in.xml", queue, stats);
  queue.Close();
  std::string out;
  std::size_t part = 0;
  while (auto b = queue.TryReceive()) {
    for (std::size_t i = 0; i < b->PartCount(); ++i, ++part) {
      out += "part " + std::to_string(part) + "\n";
      for (const RawCadEvent& e : b->Part(i)) {
        AppendJsonString(out, e.Officer, false);
        out += ' ';
        AppendJsonString(out, e.DispatchID, false);
        out += ' ';
        AppendJsonString(out, e.Category, false);
        out += ' ';
        if (e.CaseNumber) {
          AppendJsonString(out, *e.CaseNumber, false);
        } else {
          out += "-";
        }
        out += ' ';
        AppendTime(out, e.DispatchTime);
        out += ' ';
        AppendTime(out, e.ClearanceTime);
        out += ' ';
        out += e.MetaData;
        out += '\n';
      }
    }
  }
  out += "records " + std::to_string(stats.records) + " refused " + std::to_string(stats.rowsRejected) + "\n";
  out += "error " + (err ? err.message() : std::string("none")) + "\n";
  for (const auto& j : logs.Lines()) {
    out += "log " + j["level"].get<std::string>() + " " + j["message"].get<std::string>();
    if (j.contains("error")) out += ": " + j["error"]["message"].get<std::string>();
    out += '\n';
  }
  return out;
}

// The splits and bounds every variant is read with: expat buffers and reads
// of one byte up to the whole file, held and streamed from the start.
std::vector<std::pair<std::size_t, ParserLimits>> Variants() {
  std::vector<std::pair<std::size_t, ParserLimits>> out;
  for (const std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(4093), SIZE_MAX})
    for (const std::size_t buffer : {std::size_t(16), std::size_t(1000), std::size_t(1) << 20})
      for (const std::size_t hold : {std::size_t(16) << 20, std::size_t(0)})
        out.push_back({chunk, ParserLimits{.xmlHoldBytes = hold, .readBufferSize = buffer}});
  return out;
}

std::uint64_t Fnv1a(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

TEST(CadXmlStoredResult, SmallFileAsWrittenDown) {
  const std::string doc = Document(40, 0, 1);
  const std::string golden = std::string(OLVARIS_CAD_TESTDATA) + "/xml_stored_result.golden";
  const auto want = utils::fs::ReadFile(golden);
  ASSERT_TRUE(want) << want.error().message();
  for (const auto& [chunk, limits] : Variants()) {
    const std::string got = StoredResult(doc, chunk, limits);
    if (got != *want && std::getenv("OLVARIS_WRITE_GOLDEN")) std::ofstream(golden, std::ios::binary) << got;
    ASSERT_EQ(got, *want) << "chunk " << chunk << " buffer " << limits.readBufferSize << " hold "
                          << limits.xmlHoldBytes;
  }
}

TEST(CadXmlStoredResult, LargeFileByDigest) {
  // Thousands of incidents fill many batches, long texts outgrow the text
  // blocks, and a hold bound of a few incidents starts streaming midway.
  const std::string doc = Document(3000, 97, 2);
  std::string first;
  for (const auto& [chunk, limits] : Variants()) {
    // The small file covers the finest splits.
    if (chunk < 1000 || limits.readBufferSize == 1000) continue;
    for (const std::size_t hold : {limits.xmlHoldBytes, std::size_t(64) << 10}) {
      ParserLimits l = limits;
      l.xmlHoldBytes = hold;
      const std::string got = StoredResult(doc, chunk, l);
      if (first.empty()) first = got;
      ASSERT_EQ(got, first) << "chunk " << chunk << " buffer " << l.readBufferSize << " hold " << hold;
    }
  }
  EXPECT_EQ(Fnv1a(first), 14621832928844450189u) << first.size() << " bytes";
}

}  // namespace
}  // namespace olvaris::cad
