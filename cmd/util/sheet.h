#pragma once
// The configuration sheet: the component's configuration files as an HTML
// fragment for the Stavelin server's own configuration sheet.
#include <string>

#include "internal/utils/error.h"
#include "internal/utils/json.h"

namespace olvaris::util {

// Writes both sections to $STAVELIN_CONFIGURATION_SHEET_CONTENT_FILE_PATH
// (mode 0600, replacing the file).
utils::Error generateConfigurationSheetContent();

// One section each, "" when the file cannot be read.
std::string generateCadConfigurationSheet();
std::string generateSnapshotConfigurationSheet();

// A JSON object or array as a table, anything else as its raw text. Members
// named "password" in any letter case are left out.
std::string jsonToTable(const std::string& content, const std::string& title);

// One cell's content.
std::string formatValue(const utils::json::Json& value);

// A number the way the sheet shows it: the shortest decimal form, with an
// exponent below 1e-4 and from 1e+06 up.
std::string FormatNumber(double v);

}  // namespace olvaris::util
