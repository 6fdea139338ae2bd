/*
 * Pins the exact HTML the configuration sheet emits. It covers how numbers print and how each JSON
 * kind becomes one cell's text. It also covers how jsonToTable renders an object as name/value
 * rows, an array of objects as a header row plus one row per object, and anything else as escaped
 * raw text. Expected strings repeat the style attributes verbatim, so any markup or spacing change
 * fails here.
 */
#include "cmd/util/sheet.h"

#include <gtest/gtest.h>

namespace olvaris::util {
namespace {

using utils::json::Json;

// Data cells and name/value cells use kTd; kTh is only used for the column headers of an array
// table.
constexpr const char* kTd = "<td style=\"text-align: left; padding: 4px 8px;\">";
constexpr const char* kTh = "<th style=\"text-align: left; padding: 4px 8px;\">";

TEST(SheetTest, NumbersShowInTheirShortestForm) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {29200, "29200"},
      {123456, "123456"},
      {999999, "999999"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {-2500000, "-2.5e+06"},
      {0.5, "0.5"},
      {123.25, "123.25"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-10, "1.5e-10"},
      {1e100, "1e+100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {12345678901234567890.0, "1.2345678901234567e+19"},
  };
  // The expected text is streamed into the failure message to show which case failed.
  for (const auto& [v, text] : cases) EXPECT_EQ(FormatNumber(v), text) << text;
}

TEST(SheetTest, CellValues) {
  EXPECT_EQ(formatValue(Json()), "");
  // All five HTML-special characters are escaped, with quotes as numeric references rather than
  // named ones.
  EXPECT_EQ(formatValue(Json("a<b>&\"c'")), "a&lt;b&gt;&amp;&#34;c&#39;");
  EXPECT_EQ(formatValue(Json(true)), "true");
  EXPECT_EQ(formatValue(Json(false)), "false");
  EXPECT_EQ(formatValue(Json(1000000)), "1e+06");
  // Objects and arrays are written as two-space indented JSON inside a pre block, and the text is
  // escaped after indenting.
  EXPECT_EQ(formatValue(Json::parse(R"({"a":"<x>","b":[1]})")),
            "<pre style=\"margin: 0; padding: 4px; background-color: #f9f9f9; border-radius: 3px;\">"
            "{\n  &#34;a&#34;: &#34;&lt;x&gt;&#34;,\n  &#34;b&#34;: [\n    1\n  ]\n}</pre>");
}

TEST(SheetTest, ObjectsArraysAndRawText) {
  const std::string section = "<section style=\"margin: 20px 0;\">";
  const std::string table = "<table style=\"border-collapse: collapse;\"><tbody>";
  // All three casings of password are dropped, member order is kept (path before enabled), and the
  // title is escaped too.
  EXPECT_EQ(jsonToTable(R"({"path":"C:\\cad","Password":"x","PASSWORD":"y","password":"z","enabled":true})", "CAD <1>"),
            section + "<h4>CAD &lt;1&gt;</h4>" + table + "<tr>" + kTd + "path</td>" + kTd + "C:\\cad</td></tr><tr>" +
                kTd + "enabled</td>" + kTd + "true</td></tr></tbody></table></section>");
  // Columns are the union of keys in first-seen order (a, then b). The non-object element 2 gives
  // no row, and a missing or null member gives an empty cell.
  EXPECT_EQ(jsonToTable(R"([{"a":1,"Password":"x"},2,{"b":null,"a":"<i>"}])", "T"),
            section + "<h4>T</h4>" + table + "<tr>" + kTh + "a</th>" + kTh + "b</th></tr><tr>" + kTd + "1</td>" + kTd +
                "</td></tr><tr>" + kTd + "&lt;i&gt;</td>" + kTd + "</td></tr></tbody></table></section>");
  // An array with no objects still yields the table shell with an empty header row.
  EXPECT_EQ(jsonToTable("[1, 2]", "S"), section + "<h4>S</h4>" + table + "<tr></tr></tbody></table></section>");
  // Raw content uses an h2 heading and a differently styled pre, not the table's h4.
  const std::string raw =
      section + "<h2>S</h2><pre style=\"background-color: #f4f4f4; padding: 15px; border-radius: 5px;\">";
  EXPECT_EQ(jsonToTable("\"just text\"", "S"), raw + "&#34;just text&#34;</pre></section>");
  EXPECT_EQ(jsonToTable("not <json>", "S"), raw + "not &lt;json&gt;</pre></section>");
  EXPECT_EQ(jsonToTable("", "S"), raw + "</pre></section>");
  EXPECT_EQ(jsonToTable("42", "S"), raw + "42</pre></section>");
}

}  // namespace
}  // namespace olvaris::util
