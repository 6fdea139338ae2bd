/*
 * Builds an HTML configuration sheet from CAD.json and snapshots.json in the data folder and
 * writes it to the path named by the sheet variable. Each file becomes one section: an object
 * becomes a key/value table, an array becomes a table with one column per key, and anything else
 * becomes escaped raw text. Keys that read "password" in any letter case are left out. Text is
 * escaped before it goes into a cell, and a file that cannot be read leaves its section out.
 */
#include "cmd/util/sheet.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "cmd/util/settings.h"
#include "internal/log/log.h"
#include "internal/utils/fs.h"
#include "internal/utils/strings.h"

namespace olvaris::util {

using utils::Error;
using utils::json::Json;

namespace {

// Inline-styled HTML fragments; the sections are joined into a single string.
constexpr const char* kSection = "<section style=\"margin: 20px 0;\">";
constexpr const char* kCellStyle = " style=\"text-align: left; padding: 4px 8px;\"";
constexpr const char* kTable = "<table style=\"border-collapse: collapse;\"><tbody>";
constexpr const char* kRawPre = "<pre style=\"background-color: #f4f4f4; padding: 15px; border-radius: 5px;\">";
constexpr const char* kValuePre =
    "<pre style=\"margin: 0; padding: 4px; background-color: #f9f9f9; border-radius: 3px;\">";

// The share password sits in CAD.json, which the service reads without
// regard to letter case: "Password" is the same member.
bool Excluded(const std::string& key) { return utils::ToLower(key) == "password"; }

// Inserts content as given, so callers must escape it first (formatValue and the key cells do).
std::string Cell(const char* tag, const std::string& content) {
  return std::string("<") + tag + kCellStyle + ">" + content + "</" + tag + ">";
}

std::string RawSection(const std::string& content, const std::string& title) {
  return std::string(kSection) + "<h2>" + utils::HtmlEscape(title) + "</h2>" + kRawPre + utils::HtmlEscape(content) +
         "</pre></section>";
}

// Only the title is escaped here; rows come from Cell and are already markup.
std::string Section(const std::string& title, const std::string& rows) {
  return std::string(kSection) + "<h4>" + utils::HtmlEscape(title) + "</h4>" + kTable + rows +
         "</tbody></table></section>";
}

// Returns "" when the file cannot be read, after logging `missing` with the path.
std::string SheetOf(const char* fileName, const char* title, const char* missing) {
  const std::string& folder = CurrentSettings().dataFolder;
  // Adds a slash only when one is missing: "/data/" gives "/data/CAD.json". With an empty folder,
  // the bare name is read from the working folder.
  const std::string path = folder.empty() ? fileName : folder + (folder.back() == '/' ? "" : "/") + fileName;
  auto content = utils::fs::ReadFile(path);
  if (!content) {
    log::Info(missing, "path", path);
    return "";
  }
  return jsonToTable(*content, title);
}

}  // namespace

// Writes a number with the fewest digits that still read back the same value. Exponent form is
// used when the power is below -4 or at least 6. Examples: 1234.5 gives "1234.5", 100 gives "100",
// 0.00012 gives "0.00012", 1e6 gives "1e+06" and 0.00001 gives "1e-05".
std::string FormatNumber(double v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  // Scientific form puts one digit before the point, so the digits without the point and the
  // exponent give the whole value.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);  // shortest digits
  std::string_view s(buf, std::size_t(r.ptr - buf));
  std::string out;
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const auto e = s.find('e');
  std::string digits;
  for (const char c : s.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  const std::string_view expText = s.substr(e + 1);
  // from_chars does not take a leading '+', so it is skipped.
  std::from_chars(expText.data() + (expText.front() == '+' ? 1 : 0), expText.data() + expText.size(), exp);
  const std::size_t nd = digits.size();
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (nd > 1) out.append(1, '.').append(digits, 1);
    out.append(exp < 0 ? "e-" : "e+");
    const int a = std::abs(exp);
    // The exponent gets at least two digits: 6 becomes "06".
    if (a < 10) out.push_back('0');
    out.append(std::to_string(a));
  } else if (exp >= 0) {
    const std::size_t before = std::size_t(exp) + 1;
    if (nd <= before) {
      // There are fewer digits than integer places, so zeros are added: 100 is "1e+02", with
      // digits "1", before 3, giving "100".
      out.append(digits).append(before - nd, '0');
    } else {
      out.append(digits, 0, before).append(1, '.').append(digits, before);
    }
  } else {
    // For 0.00012 (exp -4, digits "12"), this writes "0." then three zeros then "12".
    out.append("0.").append(std::size_t(-exp - 1), '0').append(digits);
  }
  return out;
}

std::string formatValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "";
    case Json::value_t::string:
      return utils::HtmlEscape(value.get<std::string>());
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // Every number, integer or not, is shown through a double.
      return FormatNumber(value.get<double>());
    case Json::value_t::object:
    case Json::value_t::array:
      // Nested objects and arrays are pretty-printed with an indent of 2 inside a pre block.
      return std::string(kValuePre) + utils::HtmlEscape(utils::json::Write(value, {.indent = 2})) + "</pre>";
    default:
      return utils::HtmlEscape(utils::json::Write(value));
  }
}

std::string jsonToTable(const std::string& content, const std::string& title) {
  auto parsed = utils::json::Parse(content);
  // Text that is not JSON, or is a bare scalar, is shown as escaped raw text under an h2 heading.
  if (!parsed || !(parsed->is_object() || parsed->is_array())) return RawSection(content, title);
  std::string rows;
  if (parsed->is_object()) {
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
      if (Excluded(it.key())) continue;
      rows += "<tr>" + Cell("td", utils::HtmlEscape(it.key())) + Cell("td", formatValue(it.value())) + "</tr>";
    }
    return Section(title, rows);
  }
  // Columns are the keys of all object elements, each once, in the order they are first met.
  // Elements that are not objects are skipped.
  std::vector<std::string> columns;
  for (const auto& element : *parsed) {
    if (!element.is_object()) continue;
    for (auto it = element.begin(); it != element.end(); ++it) {
      if (Excluded(it.key())) continue;
      bool seen = false;
      for (const auto& c : columns) seen = seen || c == it.key();
      if (!seen) columns.push_back(it.key());
    }
  }
  rows += "<tr>";
  for (const auto& c : columns) rows += Cell("th", utils::HtmlEscape(c));
  rows += "</tr>";
  for (const auto& element : *parsed) {
    if (!element.is_object()) continue;
    rows += "<tr>";
    for (const auto& c : columns) {
      const auto it = element.find(c);
      // An element without a column's key gets an empty cell. For [{"a":1},{"b":2,"a":3}], the
      // columns are a and b, and the rows are 1,"" and 3,2.
      rows += Cell("td", it != element.end() ? formatValue(*it) : "");
    }
    rows += "</tr>";
  }
  return Section(title, rows);
}

std::string generateCadConfigurationSheet() {
  return SheetOf("CAD.json", "CAD Configuration", "No CAD configuration file found");
}

std::string generateSnapshotConfigurationSheet() {
  return SheetOf("snapshots.json", "Snapshot Configuration", "No snapshot configuration file found");
}

Error generateConfigurationSheetContent() {
  const std::string path = GetEnv(kSheetPathEnv);
  // Refused before any file is read.
  if (path.empty()) return Error("environment variable " + utils::QuoteGo(kSheetPathEnv) + " is not set");
  std::string content = generateCadConfigurationSheet();  // first: its log line comes first
  content += generateSnapshotConfigurationSheet();
  // A new file (readable by the owner only) takes the place of nothing or of
  // an earlier sheet: a device, a pipe, a socket, a folder or a link there
  // (/dev/null, /dev/stdout) belongs to someone else and is never replaced.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      return Error("configuration sheet path " + utils::QuoteGo(path) + " is not a regular file; it is left as it is");
  } else if (errno != ENOENT) {
    return utils::fs::ErrnoError("lstat", path, errno);
  }
  return utils::fs::ReplaceFile(path, content, 0600);
}

}  // namespace olvaris::util
