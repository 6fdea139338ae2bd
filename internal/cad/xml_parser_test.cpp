/*
 * Drives the XML dispatch parser end to end: ParseText runs ParserImpl::parseXml over an in-memory
 * source, drains every batch the queue got and splits each into parts, one per incident. The
 * builders XmlConfig, Unit, Incident and Doc make documents whose six mappings share the incident
 * path Incidents>Incident. Tests cover the common-path search, rows multiplied over repeated
 * elements, the combination, depth and byte bounds, text-run trimming under any read size, and
 * refusal of entities and non-UTF-8 input. They also check that a failed file delivers nothing
 * unless it has begun streaming. The last tests drive detail::XmlRow directly.
 */
#include "internal/cad/xml_parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "internal/cad/parser.h"
#include "internal/cad/testing/support.h"
#include "internal/cad/xml_row.h"

namespace olvaris::cad {
namespace {

using testing::LogCapture;
using testing::TempDir;

// Officer, Dispatched and Cleared sit under Unit, so a repeated Unit forms one group that all
// three share; Case, Number and Category are direct incident children.
ConfigCad XmlConfig() {
  ConfigCad c;
  c.CADPath = "/cad";
  c.FileFormat = "xml";
  c.CadMappings = {"Incidents>Incident>Unit>Officer",    "Incidents>Incident>Case",
                   "Incidents>Incident>Number",          "Incidents>Incident>Category",
                   "Incidents>Incident>Unit>Dispatched", "Incidents>Incident>Unit>Cleared"};
  return c;
}

// Each unit carries all three unit-level mapped values; extra adds children that reach only
// MetaData, as the mapped fields do not name them.
std::string Unit(const std::string& officer, const std::string& extra = "") {
  return "<Unit><Officer>" + officer +
         "</Officer><Dispatched>2024-03-01T10:00:00+02:00</Dispatched><Cleared>2024-03-01T11:00:00Z</Cleared>" + extra +
         "</Unit>";
}

// The case number is derived from the number, so "17" gives "C-17".
std::string Incident(const std::string& number, const std::string& body, const std::string& category = "Traffic") {
  return "<Incident><Number>" + number + "</Number><Category>" + category + "</Category><Case>C-" + number + "</Case>" +
         body + "</Incident>";
}

std::string Doc(const std::string& incidents) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Incidents>\n" + incidents + "\n</Incidents>\n";
}

struct Outcome {
  utils::Error err;
  std::vector<RawCadBatch> received;
  // One entry per part, in the order the parts sit in the received batches.
  std::vector<RawCadEvents> batches;  // as the matcher takes them: one per incident
  std::size_t Events() const {
    std::size_t n = 0;
    for (const auto& b : batches) n += b.size();
    return n;
  }
};

// chunk goes to StringSource to vary how the reads split the text; SIZE_MAX leaves it whole.
// limits defaults unless a test lowers a bound.
Outcome ParseText(const ConfigCad& config, const std::string& text, std::size_t chunk = SIZE_MAX,
                  ParserLimits limits = {}) {
  BatchQueue queue(kBatchQueueCapacity);
  ParserImpl parser(config, limits);
  ParseStats stats;
  StringSource src(text, chunk);
  Outcome out;
  out.err = parser.parseXml(src, "/cad/in.xml", queue, stats);
  // parseXml has returned, so everything it sends is queued; closing first lets TryReceive empty
  // the queue and stop.
  queue.Close();
  while (auto b = queue.TryReceive()) out.received.push_back(std::move(*b));
  for (const auto& b : out.received)
    for (std::size_t i = 0; i < b.PartCount(); ++i) out.batches.push_back(b.Part(i));
  return out;
}

TEST(CadXmlParser, IncidentPath) {
  LogCapture logs;
  auto p = commonIncidentPath(XmlConfig().GetCadMappings());
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, (std::vector<std::string>{"Incidents", "Incident"}));
  EXPECT_EQ(logs.Messages(), (std::vector<std::string>{"INFO xml common incident path: [Incidents Incident]"}));

  // a>b and c>b differ in their first name, so the shared prefix is empty even though both end in
  // b.
  auto none = commonIncidentPath({"a>b", "c>b", "a", "a", "a", "a"});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), ErrNoCommonIncidentPath());
  // Empty names are kept, both for an empty path and between two separators.
  EXPECT_EQ(SplitElementPath(""), std::vector<std::string>{""});
  EXPECT_EQ(SplitElementPath("a>>b"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(CadXmlParser, UnitsOfAnIncidentBecomeRows) {
  LogCapture logs;
  // Incident 17 has two units, a group of two, so two rows; incident 18 has one unit, no group, so
  // one row.
  const auto out = ParseText(
      XmlConfig(),
      Doc(Incident("17", Unit("Jane", "<Radio><Id>R1</Id></Radio>") + Unit("John")) + Incident("18", Unit("Ann"))));
  ASSERT_FALSE(out.err) << out.err.message();
  ASSERT_EQ(out.batches.size(), 2u);  // one per incident, in end-tag order
  ASSERT_EQ(out.batches[0].size(), 2u);
  const RawCadEvent& a = out.batches[0][0];
  EXPECT_EQ(a.Officer, "Jane");
  EXPECT_EQ(a.DispatchID, "17");
  EXPECT_EQ(a.Category, "Traffic");
  EXPECT_EQ(a.CaseNumber, std::optional<std::string>("C-17"));
  EXPECT_EQ(a.DispatchTime.offsetSeconds, 7200);
  // Element paths are the keys; a chosen unit brings every text below it.
  // Keys are escaped like values: ">" becomes \u003e.
  std::string expected =
      R"({"Incidents>Incident>Case":"C-17","Incidents>Incident>Category":"Traffic","Incidents>Incident>Number":"17",)"
      R"("Incidents>Incident>Unit>Cleared":"2024-03-01T11:00:00Z","Incidents>Incident>Unit>Dispatched":"2024-03-01T10:00:00+02:00",)"
      R"("Incidents>Incident>Unit>Officer":"Jane","Incidents>Incident>Unit>Radio>Id":"R1"})";
  // Done after the raw strings are built, so every > in the keys is escaped.
  for (std::size_t p; (p = expected.find('>')) != std::string::npos;) expected.replace(p, 1, "\\u003e");
  EXPECT_EQ(a.MetaData, expected);
  EXPECT_EQ(out.batches[0][1].Officer, "John");
  EXPECT_EQ(out.batches[0][1].DispatchID, "17");
  // A single unit is no group: only the six mapped values make the row.
  ASSERT_EQ(out.batches[1].size(), 1u);
  EXPECT_EQ(out.batches[1][0].Officer, "Ann");
  EXPECT_EQ(out.batches[1][0].MetaData.find("Radio"), std::string::npos);
}

TEST(CadXmlParser, TwoGroupsMultiply) {
  LogCapture logs;
  // Category twice and Unit three times make two groups: 2 × 3 = 6 rows. Row k takes unit k % 3
  // and category k / 3, so k = 4 is u1/B.
  const std::string cats = "<Category>A</Category><Category>B</Category>";
  const std::string body = "<Number>1</Number>" + cats + "<Case>c</Case>" + Unit("u0") + Unit("u1") + Unit("u2");
  const auto out = ParseText(XmlConfig(), Doc("<Incident>" + body + "</Incident>"));
  ASSERT_FALSE(out.err) << out.err.message();
  ASSERT_EQ(out.batches.size(), 1u);
  std::vector<std::string> seen;
  for (const auto& e : out.batches[0]) seen.push_back(std::string(e.Officer) + "/" + std::string(e.Category));
  // The units (met first) change fastest.
  EXPECT_EQ(seen, (std::vector<std::string>{"u0/A", "u1/A", "u2/A", "u0/B", "u1/B", "u2/B"}));
}

TEST(CadXmlParser, CombinationLimit) {
  // 5000 rows equals kMaxCombinations and is kept; 5001 is over it, so the incident is logged and
  // skipped while the file still succeeds.
  for (int units : {5000, 5001}) {
    LogCapture logs;
    std::string body;
    for (int i = 0; i < units; ++i) body += Unit(std::string("o").append(std::to_string(i)));
    const auto out = ParseText(XmlConfig(), Doc(Incident("1", body) + Incident("2", Unit("x"))));
    ASSERT_FALSE(out.err);
    if (units == 5000) {
      ASSERT_EQ(out.batches.size(), 2u);
      EXPECT_EQ(out.batches[0].size(), 5000u);
    } else {
      ASSERT_EQ(out.batches.size(), 1u);  // the big incident is skipped, the next one delivered
      EXPECT_EQ(out.batches[0][0].DispatchID, "2");
      EXPECT_EQ(logs.ErrorOf("skipping incident due to too many combinations"),
                "too many combinations (5001), limit is 5000");
    }
  }
}

// A failed row is logged and counted, never a file error.
TEST(CadXmlParser, EmptyValues) {
  struct Case {
    const char* name;
    std::string incident;
    std::string error;
    std::size_t batches;  // the good incident after it always makes one
  } cases[] = {
      {"empty single value", "<Incident><Number></Number><Category>T</Category><Case/>" + Unit("a") + "</Incident>",
       "DispatchIdColumn has no value", 1},
      {"empty value below a group",
       "<Incident><Number>1</Number><Category>T</Category>" + Unit("") + Unit("b") + "</Incident>",
       "OfficerNameColumn: \"Incidents>Incident>Unit>Officer\" does not exist", 2},
      {"missing element", "<Incident><Number>1</Number><Case>x</Case>" + Unit("a") + "</Incident>",
       "CategoryColumn: \"Incidents>Incident>Category\" does not exist", 1},
  };
  // A good incident follows each bad one, so the last event is always "ok". An empty Number is set
  // as empty and fails every row. An empty Officer is not flattened, so unit a's row lacks the key
  // while unit b's row succeeds, giving two parts. A missing Category fails the only row.
  for (const auto& tc : cases) {
    LogCapture logs;
    const auto out = ParseText(XmlConfig(), Doc(tc.incident + Incident("ok", Unit("z"))));
    ASSERT_FALSE(out.err) << tc.name;
    EXPECT_EQ(out.batches.size(), tc.batches) << tc.name;
    EXPECT_EQ(out.batches.back().back().DispatchID, "ok");
    EXPECT_NE(logs.ErrorOf("failed to create raw cad event from xml").find(tc.error), std::string::npos)
        << tc.name << ": " << logs.ErrorOf("failed to create raw cad event from xml");
  }
  // An empty case number outside a group is present and empty.
  LogCapture logs;
  // The blank trims to nothing; as a single value it is still set, so CaseNumber is present but
  // empty, unlike the missing Case in the nested-incident test.
  const auto out = ParseText(
      XmlConfig(), Doc("<Incident><Number>1</Number><Category>T</Category><Case> </Case>" + Unit("a") + "</Incident>"));
  ASSERT_EQ(out.Events(), 1u);
  EXPECT_EQ(out.batches[0][0].CaseNumber, std::optional<std::string>(""));
}

TEST(CadXmlParser, TextRunsPrefixesAndChunks) {
  // Prefixes are dropped from element names and attributes ignored. The Number text "  7 & " and "
  // 8 " are runs on either side of the child b, trimmed to "7 &" and "8" and joined. In Category,
  // the comment ends "Tr", the CDATA start ends "af", the CDATA end ends "<fic>", and the run from
  // &#32; trims to nothing.
  const std::string doc =
      "<?xml version=\"1.0\"?>\n<!-- export -->\n"
      "<cad:Incidents xmlns:cad=\"urn:x\"><cad:Incident id=\"ignored\">\n"
      "  <cad:Number>  7 &amp; <b>x</b> 8 </cad:Number>\n"
      "  <Category>Tr<!-- c -->af<![CDATA[<fic>]]>&#32;</Category><Case>&lt;c&gt;</Case>\n"
      "  <Unit><Officer Name=\"not me\">Jane\n Doe</Officer><Dispatched>2024-03-01T10:00:00Z</Dispatched>"
      "<Cleared>2024-03-01T11:00:00Z</Cleared></Unit>\n"
      "</cad:Incident></cad:Incidents>";
  // Reads of 1 and 5 bytes split names, entities and text across expat buffers; a run left open
  // between buffers keeps growing, so every size gives the same event.
  for (std::size_t chunk : {std::size_t(1), std::size_t(5), SIZE_MAX}) {
    LogCapture logs;
    const auto out = ParseText(XmlConfig(), doc, chunk);
    ASSERT_FALSE(out.err) << out.err.message();
    ASSERT_EQ(out.Events(), 1u);
    const RawCadEvent& e = out.batches[0][0];
    EXPECT_EQ(e.DispatchID, "7 & 8");      // runs around a child, trimmed, joined by one blank
    EXPECT_EQ(e.Category, "Tr af <fic>");  // comments and CDATA sections end runs
    EXPECT_EQ(e.CaseNumber, std::optional<std::string>("<c>"));
    // Trimming touches only the ends of a run, so the inner newline and space stay.
    EXPECT_EQ(e.Officer, "Jane\n Doe");
  }
}

TEST(CadXmlParser, NestedIncidentIsItsOwn) {
  LogCapture logs;
  const std::string inner = Incident("inner", Unit("b"));
  // The inner incident sits among the outer's children. It is processed and dropped at its own end
  // tag, so the outer never links it as a child and keeps only unit a and no Case.
  const auto out = ParseText(
      XmlConfig(), Doc("<Incident><Number>outer</Number><Category>T</Category>" + inner + Unit("a") + "</Incident>"));
  ASSERT_FALSE(out.err) << out.err.message();
  ASSERT_EQ(out.batches.size(), 2u);
  EXPECT_EQ(out.batches[0][0].DispatchID, "inner");  // its end tag comes first
  EXPECT_EQ(out.batches[1][0].DispatchID, "outer");
  EXPECT_EQ(out.batches[1][0].Officer, "a");
  EXPECT_FALSE(out.batches[1][0].CaseNumber.has_value());
}

TEST(CadXmlParser, RootAsIncident) {
  LogCapture logs;
  ConfigCad c;
  c.FileFormat = "xml";
  // Every mapping is one level below Export, so the common path is the root alone and the one root
  // element is the incident.
  c.CadMappings = {"Export>Officer", "Export>Case", "Export>Id", "Export>Cat", "Export>From", "Export>To"};
  const auto out = ParseText(c,
                             "<Export><Officer>J</Officer><Case>1</Case><Id>9</Id><Cat>T</Cat>"
                             "<From>2024-03-01T10:00:00Z</From><To>2024-03-01T11:00:00Z</To></Export>");
  ASSERT_FALSE(out.err) << out.err.message();
  ASSERT_EQ(out.Events(), 1u);
  EXPECT_EQ(out.batches[0][0].DispatchID, "9");
}

TEST(CadXmlParser, StructureAndSyntaxFailuresDeliverNothing) {
  const std::string good = Incident("1", Unit("a"));
  // Entity declarations that would multiply on expansion; the first declaration stops the parse,
  // so nothing is ever expanded.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE Incidents [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><Incidents>" +
      good + "<Incident><Number>&c;</Number></Incident></Incidents>";
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"other root", "<Root>" + good + "</Root>", "unexpected xml element: Root (expected: Incidents)"},
      {"sibling at incident depth", "<Incidents>" + good + "<Note>x</Note></Incidents>",
       "unexpected xml element: Note (expected: Incident)"},
      {"truncated", "<Incidents>" + good + "<Incident><Number>2", "XML syntax error"},
      {"end tag mismatch", "<Incidents>" + good + "<Incident></Unit></Incidents>", "mismatched tag"},
      {"empty", "", "XML syntax error on line 1"},
      {"only a declaration", "<?xml version=\"1.0\"?>", "no element found"},
      {"undefined entity", "<Incidents>" + good + "<Incident>&nope;</Incident></Incidents>", "undefined entity"},
      {"entity expansion", laughs, "entity declarations are not supported"},
      {"external entity",
       "<!DOCTYPE Incidents [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Incidents>" + good +
           "<Incident>&x;</Incident></Incidents>",
       "entity declarations are not supported"},
      {"external subset",
       "<!DOCTYPE Incidents SYSTEM \"http://example.invalid/x.dtd\"><Incidents>" + good +
           "<Incident>&x;</Incident></Incidents>",
       "undefined entity &x;"},
      {"latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Incidents>" + good + "</Incidents>",
       "encoding \"ISO-8859-1\" declared"},
      {"utf-16", std::string("\xFF\xFE<\0I\0/\0>\0", 10), "UTF-16"},
      {"invalid utf-8", "<Incidents>" + good + "<Incident><Number>\xE9</Number></Incident></Incidents>",
       "XML syntax error"},
      {"two roots", "<Incidents>" + good + "</Incidents><Incidents/>", "junk after document element"},
  };
  // Each case must fail within five seconds and send nothing; the good incident before the fault
  // stays held under the default hold bound.
  for (const auto& tc : cases) {
    LogCapture logs;
    const auto start = std::chrono::steady_clock::now();
    const auto out = ParseText(XmlConfig(), tc.text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << tc.name;
    ASSERT_TRUE(out.err) << tc.name;
    EXPECT_NE(out.err.message().find(tc.error), std::string::npos) << tc.name << ": " << out.err.message();
    EXPECT_TRUE(out.batches.empty()) << tc.name;
  }
  // A document type without entities is accepted.
  LogCapture logs;
  // With no internal subset nothing is declared, so no handler aborts.
  const auto out = ParseText(XmlConfig(), "<!DOCTYPE Incidents><Incidents>" + good + "</Incidents>");
  EXPECT_FALSE(out.err) << out.err.message();
  EXPECT_EQ(out.Events(), 1u);
}

TEST(CadXmlParser, IncidentsShareBatchesAsParts) {
  // Handed over several at a time, every incident is still a part (the
  // matcher's batch) of its own, in end-tag order.
  const int n = 600;
  std::string incidents;
  // Every seventh incident has two units and so two rows.
  for (int i = 0; i < n; ++i) incidents += Incident(std::to_string(i), i % 7 == 0 ? Unit("a") + Unit("b") : Unit("a"));
  // A 16 MiB hold keeps everything until the end; a hold of 0 starts streaming at the first
  // incident. Either way 600 incidents must arrive in fewer than 6 hand-overs, as many share one
  // batch.
  for (const std::size_t hold : {std::size_t(16) << 20, std::size_t(0)}) {
    LogCapture logs;
    const auto out = ParseText(XmlConfig(), Doc(incidents), SIZE_MAX, ParserLimits{.xmlHoldBytes = hold});
    ASSERT_FALSE(out.err) << out.err.message();
    EXPECT_LT(out.received.size(), std::size_t(n / 100)) << hold;
    ASSERT_EQ(out.batches.size(), std::size_t(n)) << hold;
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(out.batches[i].size(), i % 7 == 0 ? 2u : 1u) << i;
      for (const auto& e : out.batches[i]) ASSERT_EQ(e.DispatchID, std::to_string(i));
    }
  }
}

TEST(CadXmlParser, BoundsCountAnIncidentAsABatchOfItsOwn) {
  // What the hold and incident bounds count for an incident equals what a
  // fresh batch holds after createRawCadEvent stored its rows, through both
  // ways of storing a row's JSON.
  LogCapture logs;
  // Path ids are built as Parse builds mappingPath_, one Path call per name from kNoId.
  ParserImpl parser(XmlConfig());
  detail::XmlPaths paths;
  std::uint32_t mapping[kMappingCount];
  const auto mappings = XmlConfig().GetCadMappings();
  for (std::size_t m = 0; m < kMappingCount; ++m) {
    std::uint32_t path = detail::kNoId;
    for (const auto& name : SplitElementPath(mappings[m])) path = paths.Path(path, paths.Name(name));
    mapping[m] = path;
  }
  const std::uint32_t note = paths.Path(mapping[kCategory], paths.Name("Note"));
  std::mt19937 rng(7);
  for (const std::uint64_t rows : {1u, 3u, 40u, 2000u}) {
    RawCadBatch batch;
    batch.Reserve(std::size_t(rows));
    detail::OwnBatchBytes bytes(rows);
    detail::XmlRow row(paths, mapping);
    std::vector<std::string> texts;  // the row's values live while it is used
    for (std::uint64_t k = 0; k < rows; ++k) {
      // Case numbers are sometimes empty, and each & in the note escapes to six bytes, so row JSON
      // varies widely in length.
      texts = {"officer " + std::to_string(k),
               std::string(rng() % 3 == 0 ? 0 : rng() % 40, 'c'),
               std::to_string(k),
               "Traffic",
               "2024-03-01T10:00:00Z",
               "2024-03-01T11:00:00Z",
               std::string(rng() % 3000, '&')};
      row.Clear();
      for (std::size_t m = 0; m < kMappingCount; ++m) row.Set(mapping[m], texts[m]);
      row.Set(note, texts[6]);
      row.Sort();
      const std::size_t bound = row.JsonBound();
      ASSERT_FALSE(parser.createRawCadEvent(row, batch));
      bytes.Add(batch.back(), bound);
      // Checked after every row, for row counts from 1 to 2000.
      ASSERT_EQ(bytes.Total(), batch.Bytes()) << rows << " rows, row " << k;
    }
  }
}

TEST(CadXmlParser, PastTheHoldLimitIncidentsStream) {
  LogCapture logs;
  // The file breaks off inside a third incident. With a hold of 0 the first delivery passes the
  // bound and the file streams, so the first two go out before the syntax error and are not taken
  // back.
  const std::string text = "<Incidents>" + Incident("1", Unit("a")) + Incident("2", Unit("b")) + "<Incident><Number>";
  const auto out = ParseText(XmlConfig(), text, SIZE_MAX, ParserLimits{.xmlHoldBytes = 0});
  EXPECT_TRUE(out.err);
  EXPECT_EQ(out.batches.size(), 2u);  // sent before the fault was found
}

TEST(CadXmlParser, NestingDeeperThanTheBoundFailsTheFile) {
  // A chain below a repeated unit: every level would become a path of its own.
  auto chain = [](std::size_t levels) {
    std::string open, close;
    for (std::size_t i = 0; i < levels; ++i) {
      open += "<N>";
      close += "</N>";
    }
    return open + "t" + close;
  };
  // Incidents, Incident and Unit are three levels.
  for (std::size_t levels : {kMaxXmlDepth - 3, kMaxXmlDepth - 2}) {
    LogCapture logs;
    const auto out = ParseText(XmlConfig(), Doc(Incident("1", Unit("a", chain(levels)) + Unit("b"))));
    if (levels + 3 <= kMaxXmlDepth) {
      ASSERT_FALSE(out.err) << out.err.message();
      ASSERT_EQ(out.Events(), 2u);
      std::string key = "Incidents>Incident>Unit";
      for (std::size_t i = 0; i < levels; ++i) key += ">N";
      for (std::size_t p; (p = key.find('>')) != std::string::npos;) key.replace(p, 1, "\\u003e");
      // The key names every N level, so the deepest text keeps its full path in MetaData.
      EXPECT_NE(out.batches[0][0].MetaData.find("\"" + key + "\":\"t\""), std::string::npos);
    } else {
      EXPECT_EQ(out.err.message(), "xml: element N is nested deeper than 256 levels");
      EXPECT_TRUE(out.batches.empty());
    }
  }
}

// The limit is a byte bound, not a row bound: 81 rows fit by default.
TEST(CadXmlParser, IncidentRowsAreBoundedInBytes) {
  // Each row copies every text below its unit: 2 units by 40 categories, each
  // unit with 300 texts of its own, make 80 rows of some 12 KB.
  std::string extra;
  for (int i = 0; i < 300; ++i) extra += "<Note" + std::to_string(i) + ">some words</Note" + std::to_string(i) + ">";
  std::string body = "<Number>1</Number><Case>c</Case>" + Unit("a", extra) + Unit("b", extra);
  for (int i = 0; i < 40; ++i) body += "<Category>C" + std::to_string(i) + "</Category>";
  const std::string doc = Doc(Incident("0", Unit("z")) + "<Incident>" + body + "</Incident>");
  {
    LogCapture logs;
    const auto out = ParseText(XmlConfig(), doc);
    ASSERT_FALSE(out.err) << out.err.message();
    EXPECT_EQ(out.Events(), 81u);
  }
  LogCapture logs;
  // 80 rows of some 12 KB exceed 512 KiB. The failing incident is the second counted, and 524288
  // is no whole number of MiB, so it is shown in bytes. Incident 0 stays held and is dropped.
  const auto out = ParseText(XmlConfig(), doc, SIZE_MAX, ParserLimits{.xmlIncidentBytes = 512u << 10});
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err.message().rfind("xml: incident 2 makes more than 524288 bytes of dispatch rows (", 0), 0u)
      << out.err.message();
  EXPECT_TRUE(out.batches.empty());  // a failed file delivers nothing, as a malformed one
}

TEST(CadXmlParser, NoIncidentsIsReported) {
  LogCapture logs;
  // A root without incidents logs that no incidents were found but is no error.
  const auto out = ParseText(XmlConfig(), "<Incidents>\n</Incidents>");
  EXPECT_FALSE(out.err);
  EXPECT_TRUE(out.batches.empty());
  EXPECT_FALSE(logs.Find("no incidents found in xml: /cad/in.xml").is_null());
}

TEST(CadXmlParser, NoCommonPathFailsTheParse) {
  LogCapture logs;
  ConfigCad c = XmlConfig();
  // Moving one mapping under Other makes the first names differ, so no prefix is shared.
  c.CadMappings.CaseNumberColumn = "Other>Case";
  const auto out = ParseText(c, Doc(Incident("1", Unit("a"))));
  EXPECT_EQ(out.err, ErrNoCommonIncidentPath());
}

// As in the empty case above, empty input is an XML syntax error, so the file reports an error and
// the queue ends closed.
TEST(CadXmlParser, EmptyFileThroughParseFileUpdate) {
  // A file that is still being created must not count as parsed (it would be deleted).
  TempDir dir;
  LogCapture logs;
  const std::string path = dir.Write("new.xml", "");
  BatchQueue queue(10);
  ParserImpl parser(XmlConfig());
  const utils::Error err = parser.parseFileUpdate(path, queue);
  EXPECT_TRUE(err);
  EXPECT_TRUE(queue.IsClosed());
}

}  // namespace
}  // namespace olvaris::cad

namespace olvaris::cad {
namespace {

// Each round makes 1 to 4 edits (replace, erase up to 8 bytes, insert) and a random read size from
// 1 to 64. An error must come with no delivered events.
TEST(CadXmlParser, MutatedDocumentsFailCleanly) {
  // Hostile or damaged files: every outcome is a result or an error, never a crash.
  const std::string base = Doc(Incident("1", Unit("a") + Unit("b")) + Incident("2", Unit("c", "<X><Y>t</Y></X>")));
  // sizeof minus one leaves out only the string's terminator, so the NUL written inside it can
  // still be picked.
  const char alphabet[] = "<>/&;#x\"'=!?[]- \n\xC3\xA9\xFF\0ab:";
  std::mt19937 rng(5);
  LogCapture logs;
  for (int round = 0; round < 2000; ++round) {
    std::string doc = base;
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % doc.size();
      switch (rng() % 3) {
        case 0:
          doc[at] = alphabet[rng() % (sizeof alphabet - 1)];
          break;
        case 1:
          doc.erase(at, 1 + rng() % 8);
          break;
        default:
          doc.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
          break;
      }
      // An erase can empty the text; the next edit's modulo needs a non-zero size.
      if (doc.empty()) doc = "<";
    }
    const auto out = ParseText(XmlConfig(), doc, 1 + rng() % 64);
    if (out.err) {
      EXPECT_TRUE(out.batches.empty());
    }
  }
}

}  // namespace
}  // namespace olvaris::cad

namespace olvaris::cad {
namespace {

TEST(CadXmlRow, RowCounterDoesNotWrap) {
  // Rows are told apart by a counter; after 2^32 rows of one file a 32-bit
  // one would make fields unset in this row read another field's value.
  detail::XmlPaths paths;
  const std::uint32_t officer = paths.Path(detail::kNoId, paths.Name("Officer"));
  const std::uint32_t id = paths.Path(detail::kNoId, paths.Name("Id"));
  // Only officer and id are mapped; every other slot is kNoId.
  const std::uint32_t mapping[kMappingCount] = {officer,       detail::kNoId, id,
                                                detail::kNoId, detail::kNoId, detail::kNoId};
  // The third argument sets where the counter starts; starting at 2^32 − 1 takes the second Clear
  // across the 32-bit boundary, and both fields must still read correctly.
  for (std::uint64_t first : {std::uint64_t(0), (std::uint64_t(1) << 32) - 1}) {
    detail::XmlRow row(paths, mapping, first);
    row.Clear();
    row.Set(officer, "Jane");
    EXPECT_EQ(row.Mapped(kOfficerName), std::optional<std::string_view>("Jane"));
    EXPECT_EQ(row.Mapped(kDispatchId), std::nullopt) << first;
    row.Clear();
    row.Set(id, "D1");
    EXPECT_EQ(row.Mapped(kOfficerName), std::nullopt) << first;
    EXPECT_EQ(row.Mapped(kDispatchId), std::optional<std::string_view>("D1"));
  }
}

}  // namespace
}  // namespace olvaris::cad

namespace olvaris::cad {
namespace {

TEST(CadXmlRow, KeysSortedWhilePathsKeepComing) {
  // Keys are ordered by ranks of the texts made so far; texts made after the
  // last ranking must still land in their place, in rows of any mix.
  detail::XmlPaths paths;
  const std::uint32_t mapping[kMappingCount] = {detail::kNoId, detail::kNoId, detail::kNoId,
                                                detail::kNoId, detail::kNoId, detail::kNoId};
  detail::XmlRow row(paths, mapping);
  std::mt19937 rng(3);
  std::vector<std::uint32_t> made;
  for (int r = 0; r < 400; ++r) {
    // Every third round adds a path, so later rows mix paths made before and after earlier sorts.
    if (r % 3 == 0) {
      // A new path under a random earlier one, or a new root: "a>b" sorts between "a" and "a0".
      const std::uint32_t parent = made.empty() || rng() % 4 == 0 ? detail::kNoId : made[rng() % made.size()];
      made.push_back(paths.Path(parent, paths.Name(std::string(1, char('a' + rng() % 3)) + std::to_string(rng() % 3))));
    }
    row.Clear();
    const std::size_t n = 1 + rng() % std::min<std::size_t>(made.size(), 12);
    for (std::size_t i = 0; i < n; ++i) row.Set(made[rng() % made.size()], "v");
    row.Sort();
    std::string json;
    row.AppendJson(json);
    std::vector<std::string> keys;
    // Each key runs from its opening quote up to the :"v" that follows it, still quoted and
    // escaped.
    for (std::size_t p = json.find('"'); p != std::string::npos; p = json.find('"', json.find(":\"v\"", p) + 4))
      keys.push_back(json.substr(p, json.find(":\"v\"", p) - p));
    // Keys are compared after JSON decoding, so an escaped > compares as the character itself.
    ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
      return *utils::json::Parse(a) < *utils::json::Parse(b);
    })) << json;
  }
}

}  // namespace
}  // namespace olvaris::cad
