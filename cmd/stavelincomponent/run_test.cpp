/*
 * Tests getAllWebPages: the fixed key, route, status, type and texts of its four pages in order,
 * and how each page's IsEnabled answers for the CAD setting and the two feature variables.
 */
#include "cmd/stavelincomponent/run.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "internal/featuretoggle/featuretoggle.h"

namespace olvaris::stavelincomponent {
namespace {

using Texts = std::map<std::string, std::string>;

TEST(ComponentWebPagesTest, FourPagesInOrder) {
  struct Want {
    std::string key, route, status, type;
    Texts names, tooltips;
  };
  const Want want[] = {
      {"a5d897da-14be-4651-a3ea-714a691c9937",
       "/connection-file",
       "Preview",
       "ConfigurationItem",
       {{"en", "Connection file"}},
       {{"en", "Create a connection file"}}},
      {"7b66c271-c3c7-431d-ae48-999c4aa959cd",
       "/snapshots",
       "Release",
       "ConfigurationItem",
       {{"en", "Snapshots"}, {"es", "Instantáneas"}},
       {{"en", "Automatic snapshot export of olvaris bookmarks"},
        {"es", "Exportación automática de instantáneas de marcadores corporales"}}},
      {"5c41311f-3aed-44b1-b5cb-18c15a9a49b8",
       "/cad-recordings",
       "Release",
       "Tab",
       {{"en", "CAD recordings"}},
       {{"en", "Categorized events"}}},
      {"145ea10d-7e58-41bb-b16b-54709cd6a362",
       "/cad-settings",
       "Release",
       "ConfigurationItem",
       {{"en", "CAD integration"}},
       {{"en", "CAD integration settings"}}},
  };
  const auto pages = getAllWebPages(true);
  ASSERT_EQ(pages.size(), std::size(want));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].Key, want[i].key) << i;
    EXPECT_EQ(pages[i].Route, want[i].route) << i;
    EXPECT_EQ(pages[i].ProductionStatus, want[i].status) << i;
    EXPECT_EQ(pages[i].PageType, want[i].type) << i;
    EXPECT_EQ(pages[i].Names, want[i].names) << i;
    EXPECT_EQ(pages[i].Tooltips, want[i].tooltips) << i;
    // Each page must carry an IsEnabled test, because the next test calls it on every page.
    ASSERT_TRUE(pages[i].IsEnabled) << i;
  }
}

TEST(ComponentWebPagesTest, EnabledTests) {
  struct Case {
    bool cadEnabled;
    const char* connectionFile;  // OLVARIS_CONNECTION_FILE, nullptr: unset
    const char* allFeatures;     // OLVARIS_ALL_FEATURES
    std::vector<bool> want;      // per page
  };
  // Pages in order: connection file, snapshots, CAD recordings, CAD settings. The connection-file
  // page is enabled for "true" in either variable but not for "TRUE"; the CAD recordings page
  // follows cadEnabled alone; the other two are always on.
  const Case cases[] = {
      {true, nullptr, nullptr, {false, true, true, true}}, {false, nullptr, nullptr, {false, true, false, true}},
      {false, "true", nullptr, {true, true, false, true}}, {true, "TRUE", nullptr, {false, true, true, true}},
      {true, nullptr, "true", {true, true, true, true}},
  };
  // A null value unsets the variable instead of setting it.
  auto set = [](const char* name, const char* v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
  for (const auto& c : cases) {
    set(featuretoggle::kConnectionFileVariable, nullptr);
    set(featuretoggle::kAllFeaturesVariable, nullptr);
    // The list is made with both variables unset, so the cases where the connection-file page
    // comes out true depend only on the values set after this line.
    const auto pages = getAllWebPages(c.cadEnabled);
    // The toggle is asked when the page is registered, not when the list is made.
    set(featuretoggle::kConnectionFileVariable, c.connectionFile);
    set(featuretoggle::kAllFeaturesVariable, c.allFeatures);
    std::vector<bool> got;
    for (const auto& p : pages) got.push_back(p.IsEnabled());
    EXPECT_EQ(got, c.want) << c.cadEnabled << " " << (c.connectionFile ? c.connectionFile : "-") << " "
                           << (c.allFeatures ? c.allFeatures : "-");
  }
  ::unsetenv(featuretoggle::kConnectionFileVariable);
  ::unsetenv(featuretoggle::kAllFeaturesVariable);
}

}  // namespace
}  // namespace olvaris::stavelincomponent
