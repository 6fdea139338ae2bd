#pragma once
// Audit test helpers. The web application's mutation documents, read from its
// operation documents (website/src/graphql/*.graphql) by name, exactly as it
// sends them, and the CAD settings input it sends with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "internal/testutil/testutil.h"
#include "internal/utils/json.h"

namespace olvaris::graphql::testing {

// The top-level definitions of a GraphQL document, each from its first
// character to its closing brace. Comments and strings may hold braces.
inline std::vector<std::string> Definitions(const std::string& text) {
  std::vector<std::string> out;
  int depth = 0;
  std::size_t start = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '#') {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (start == std::string::npos && std::isspace(static_cast<unsigned char>(c)) == 0 && c != ',') start = i;
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      out.push_back(text.substr(start, i + 1 - start));
      start = std::string::npos;
    }
  }
  EXPECT_EQ(depth, 0) << "unbalanced braces in " << text;
  return out;
}

// The web application's mutations by name, from the operation documents in
// `documentsDir`.
inline std::map<std::string, std::string> WebAppMutations(const std::string& documentsDir) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(documentsDir))
    if (e.path().extension() == ".graphql") files.push_back(e.path());
  EXPECT_FALSE(files.empty()) << "no operation documents in " << documentsDir;
  std::map<std::string, std::string> out;
  const std::regex mutation(R"(^mutation\s+(\w+))");
  for (const auto& file : files) {
    const std::string text = testutil::ReadFile(file);
    EXPECT_FALSE(text.empty()) << "cannot read " << file;
    for (const auto& def : Definitions(text)) {
      std::smatch name;
      if (std::regex_search(def, name, mutation)) out[name[1]] = def;
    }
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
