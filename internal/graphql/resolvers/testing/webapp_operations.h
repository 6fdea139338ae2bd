#pragma once
// Audit test helpers. The web application's mutation documents, read from its source
// (website/src/graphql/operations.ts) by name, exactly as it sends them, and
// the CAD settings input it sends with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "internal/testutil/testutil.h"
#include "internal/utils/json.h"

namespace olvaris::graphql::testing {

inline std::map<std::string, std::string> WebAppMutations(const std::string& operationsTs) {
  const std::string ts = testutil::ReadFile(operationsTs);
  EXPECT_FALSE(ts.empty()) << "cannot read " << operationsTs;
  std::smatch m;
  std::string selection;
  if (std::regex_search(ts, m, std::regex("const CAD_CONFIG_SELECTION = `([^`]*)`"))) selection = m[1];
  std::map<std::string, std::string> out;
  const std::regex doc("gql`([^`]*)`");
  for (auto it = std::sregex_iterator(ts.begin(), ts.end(), doc); it != std::sregex_iterator(); ++it) {
    std::string text = (*it)[1];
    for (std::size_t at; (at = text.find("${CAD_CONFIG_SELECTION}")) != std::string::npos;)
      text.replace(at, std::strlen("${CAD_CONFIG_SELECTION}"), selection);
    std::smatch name;
    if (std::regex_search(text, name, std::regex(R"(^\s*mutation\s+(\w+))"))) out[name[1]] = text;
  }
  return out;
}

// An audit entry's details as sorted lines (maps give them in no order).
inline std::vector<std::string> DetailLines(const std::string& details) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < details.size()) {
    std::size_t end = details.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "details end without a line feed: " << details;
    if (end == std::string::npos) end = details.size();
    out.push_back(details.substr(start, end - start));
    start = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An UpdateCadConfig input with the mappings of the test files.
inline utils::json::Json CadSettings(bool enabled, const std::string& path, const std::string& file,
                                     const std::string& delimiter, const std::string& format = "csv") {
  return utils::json::Json{{"isEnabled", enabled},
                           {"path", path},
                           {"fileName", file},
                           {"csvDelimiter", delimiter},
                           {"cadMappings",
                            {{"officerNameColumn", "Officer"},
                             {"dispatchIdColumn", "Dispatch"},
                             {"categoryColumn", "Category"},
                             {"dispatchTimeColumn", "Dispatched"},
                             {"clearanceTimeColumn", "Cleared"},
                             {"caseNumberColumn", "Case"}}},
                           {"userName", ""},
                           {"password", ""},
                           {"isNetworkDrive", false},
                           {"fileFormat", format}};
}

}  // namespace olvaris::graphql::testing
