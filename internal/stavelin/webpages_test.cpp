/*
 * Checks how web page records are read and written, and how pages are listed, registered and
 * removed, against a simulated server peer that keeps a journal of every call. FromJson reads a
 * listed page loosely and ToJson writes it back in the server's key order. GetWebPageList asks for
 * ten entries at a time and keeps only those whose pluginId is kPluginId. RegisterWebPages lists
 * once, then adds, updates or removes each page by its exact key, and records the id of every page
 * it adds or updates. RemoveWebPages later removes each of those recorded ids.
 */
#include "internal/stavelin/webpages.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/stavelin/testing/peer.h"

namespace olvaris::stavelin {
namespace {

using testing::Json;
using testing::Peer;

// A list entry as the server returns it. The uri is built from the key, and plugin defaults to
// kPluginId, so an entry counts as foreign only when it is given another plugin.
Json Listed(const std::string& id, const std::string& key, const std::string& plugin = kPluginId) {
  return Json{{"webPageId", {{"id", id}}},
              {"names", {{"en", key}}},
              {"key", key},
              {"uri", "https://x/" + key},
              {"pluginId", plugin}};
}

// The tooltips are written "es" first, but std::map sorts its keys, so the expected add body shows
// "en" before "es".
WebPage Page(const std::string& key, const std::string& route, bool enabled) {
  WebPage p;
  p.Key = key;
  p.Route = route;
  p.Names = {{"en", "Snapshots"}, {"es", "Instantáneas"}};
  p.Tooltips = {{"es", "Exportación"}, {"en", "Export"}};
  p.ProductionStatus = "Release";
  p.PageType = "ConfigurationItem";
  p.IsEnabled = [enabled] { return enabled; };
  return p;
}

// Reads the id that a journaled request sent, found under the given request wrapper key.
std::string RequestId(const Json& call, const char* part) {
  return call["json"][part]["webPageId"]["id"].get<std::string>();
}

TEST(WebPageRecordTest, ListedPageReadsEveryMemberAndWritesItBack) {
  // Keys in any letter case, null members and null map values read as absent.
  const Json listed = *utils::json::Parse(R"({"WebPageId":{"ID":"id-7"},"names":{"en":"Snapshots","de":null},
    "KEY":"k","uri":"https://x/k","pluginId":"p","helpTopicId":"h","toolTips":{"en":"Export"},"type":"Tab",
    "groupNames":{"en":"Olvaris"},"userPermission":"ManageSystem","productionStatus":null,
    "icon":{"SvgData":"svg","placeHolderColor":"Black","useDefault":true},"unknown":1})");
  GetWebPage page;
  // The listed productionStatus is null. A null reads as absent, so this preset value survives
  // instead of becoming empty.
  page.Info.ProductionStatus = "Preview";
  FromJson(listed, page);
  EXPECT_EQ(page.webPageId.ID, "id-7");
  // "de":null is dropped from the names map, the same way a null member is dropped.
  EXPECT_EQ(page.Info.Names, (std::map<std::string, std::string>{{"en", "Snapshots"}}));
  EXPECT_EQ(page.Info.ProductionStatus, "Preview");
  // Written keys always follow the server's order in lower camel case, whatever case they were
  // read in ("SvgData" comes back as "svgData"), and the unknown member is not written.
  EXPECT_EQ(utils::json::Write(ToJson(page.Info)),
            R"({"names":{"en":"Snapshots"},"key":"k","uri":"https://x/k","pluginId":"p","helpTopicId":"h",)"
            R"("toolTips":{"en":"Export"},"type":"Tab","groupNames":{"en":"Olvaris"},"userPermission":"ManageSystem",)"
            R"("icon":{"svgData":"svg","placeHolderColor":"Black","useDefault":true},"productionStatus":"Preview"})");

  GetWebPage bad;
  // A member with the wrong type is an error, not an absent value: here a string where a bool
  // belongs, and on the next line a number as a map value.
  EXPECT_THROW(FromJson(*utils::json::Parse(R"({"icon":{"useDefault":"yes"}})"), bad), utils::json::DecodeError);
  EXPECT_THROW(FromJson(*utils::json::Parse(R"({"toolTips":{"en":1}})"), bad), utils::json::DecodeError);
}

TEST(WebPageListTest, PagesByTenAndKeepsOnlyOurs) {
  Json pages = Json::array();
  for (int i = 0; i < 30; ++i) {
    // For i below 28, i % 4 == 1 picks 1, 5, 9, 13, 17, 21 and 25, which are 7 foreign entries.
    // Entry 29 would match but is kept by i >= 28.
    const bool ours = i % 4 != 1 || i >= 28;  // 7 of the first 28 are other plug-ins'
    pages.push_back(Listed("id-" + std::to_string(i), "key-" + std::to_string(i), ours ? kPluginId : "other_plugin"));
  }
  Peer p;
  p.Start(Json{{"webPages", pages}});
  if (::testing::Test::HasFatalFailure()) return;
  auto list = p.impl->GetWebPageList();
  ASSERT_TRUE(list.ok()) << list.error().message();
  // 30 listed minus 7 foreign gives 23.
  ASSERT_EQ(list->size(), 23u);
  EXPECT_EQ((*list)[0].webPageId.ID, "id-0");
  // id-1 belongs to the other plugin, so the second kept entry is id-2.
  EXPECT_EQ((*list)[1].webPageId.ID, "id-2");
  EXPECT_EQ(list->back().webPageId.ID, "id-29");
  auto calls = p.sim.Calls("WebPageFacade/GetWebPageList");
  // 30 entries at ten per request take three requests. The third reply ends the list, so no fourth
  // request is made.
  ASSERT_EQ(calls.size(), 3u);
  // The raw body of the first request, which fixes the exact range object the server receives.
  EXPECT_EQ(calls[0]["body"], R"({"range":{"startIndex":0,"numberOfElements":10}})");
  EXPECT_EQ(calls[1]["json"]["range"]["startIndex"], 10);
  EXPECT_EQ(calls[2]["json"]["range"]["startIndex"], 20);
  EXPECT_EQ(calls[0]["method"], "POST");
}

TEST(WebPageListTest, StopsAtAnEmptyPageEvenWithoutTheLastMarker) {
  Json pages = Json::array();
  for (int i = 0; i < 5; ++i) pages.push_back(Listed("id-" + std::to_string(i), "k" + std::to_string(i)));
  Peer p;
  // The peer here never marks a reply as the last one. The first reply carries all 5 entries and
  // the second is empty, and that empty reply ends the loop after 2 requests.
  p.Start(Json{{"webPages", pages}, {"webPageListNeverLast", true}});
  if (::testing::Test::HasFatalFailure()) return;
  auto list = p.impl->GetWebPageList();
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->size(), 5u);
  EXPECT_EQ(p.sim.Calls("WebPageFacade/GetWebPageList").size(), 2u);
}

TEST(WebPageListTest, FailureDropsWhatWasGathered) {
  Json pages = Json::array();
  for (int i = 0; i < 15; ++i) pages.push_back(Listed("id-" + std::to_string(i), "k" + std::to_string(i)));
  Peer p;
  // The first request of ten succeeds and the second gets a 500. The ten entries already gathered
  // are not returned.
  p.Start(Json{{"webPages", pages}, {"faults", {{"WebPageFacade/GetWebPageList", {{"skip", 1}, {"status", 500}}}}}});
  if (::testing::Test::HasFatalFailure()) return;
  auto list = p.impl->GetWebPageList();
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().message(), "{HttpErrorCode:500 Message:QUEMBRA Stavelin request failed with status code 500}");
}

TEST(RegisterWebPagesTest, AddsUpdatesRemovesByKey) {
  Peer p;
  p.Start(Json{{"webPages",
                {Listed("listed-2", "KEY-2"), Listed("listed-3", "KEY-3"), Listed("foreign-4", "KEY-4", "other"),
                 Listed("listed-5", "key-5")}}});
  if (::testing::Test::HasFatalFailure()) return;
  const std::vector<WebPage> pages = {
      Page("KEY-1", "/cad-recordings", true),    // not listed: added
      Page("KEY-2", "/snapshots", true),         // listed: updated
      Page("KEY-3", "/connection-file", false),  // listed, disabled: removed
      Page("KEY-4", "/cad-settings", false),     // listed by another plug-in only: nothing
      Page("KEY-5", "/other", true),             // listed under "key-5": letter case counts, added
  };
  // RegisterWebPages returns an error object, and false means every step succeeded.
  ASSERT_FALSE(p.impl->RegisterWebPages(pages));

  auto calls = p.sim.Calls();
  std::vector<std::string> methods;
  for (auto& c : calls) methods.push_back(c["apiMethod"]);
  // One list request comes first, then one request per page in the given order. The foreign,
  // disabled KEY-4 produces no request.
  EXPECT_EQ(methods,
            (std::vector<std::string>{"GetWebPageList", "AddWebPage", "UpdateWebPage", "RemoveWebPage", "AddWebPage"}));
  // The icon SVG appears in the body as an escaped JSON string.
  const std::string svg = utils::json::Write(Json(kWebPageIconSvg));
  // The uri is a fixed base followed by the page's Route. helpTopicId, groupNames, userPermission
  // and icon are the same for every page.
  EXPECT_EQ(
      calls[1]["body"],
      R"({"addWebPageRequest":{"names":{"en":"Snapshots","es":"Instantáneas"},"key":"KEY-1","uri":"https://localhost:29246/cad-recordings","pluginId":"quembra_olvaris","helpTopicId":"","toolTips":{"en":"Export","es":"Exportación"},"type":"ConfigurationItem","groupNames":{"en":"Olvaris"},"userPermission":"ManageSystem","icon":{"svgData":)" +
          svg + R"(,"placeHolderColor":"Black","useDefault":false},"productionStatus":"Release"}})");
  const std::string update = calls[2]["body"];
  // rfind at position 0 is a prefix test: the update body puts webPageId before the info keys.
  EXPECT_EQ(update.rfind(R"({"updateWebPageRequest":{"webPageId":{"id":"listed-2"},"names":{)", 0), 0u) << update;
  EXPECT_EQ(calls[3]["body"], R"({"removeWebPageRequest":{"webPageId":{"id":"listed-3"}}})");

  // Ids are recorded for KEY-1 (a new id), KEY-2 (listed-2) and KEY-5 (a new id), in that order.
  // The removed KEY-3 is not recorded, which makes 3.
  auto ids = p.impl->WebPageIds();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_NE(ids[0].ID, "");
  EXPECT_EQ(ids[1].ID, "listed-2");

  // A second pass finds the added pages by key and updates them.
  p.sim.ClearJournal();
  // The list now holds the page that was added, so its key is found and it is updated under the
  // same id.
  ASSERT_FALSE(p.impl->RegisterWebPages({pages[0]}));
  auto again = p.sim.Calls("WebPageFacade/UpdateWebPage");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(RequestId(again[0], "updateWebPageRequest"), ids[0].ID);
  EXPECT_TRUE(p.sim.Calls("WebPageFacade/AddWebPage").empty());
}

TEST(RegisterWebPagesTest, StopsAtTheFirstFailure) {
  Peer p;
  p.Start(Json{
      {"faults",
       {{"WebPageFacade/AddWebPage",
         {{"skip", 1}, {"times", 1}, {"status", 400}, {"body", {{"Type", "ValidationError"}, {"Message", "no"}}}}}}}});
  if (::testing::Test::HasFatalFailure()) return;
  auto err = p.impl->RegisterWebPages(
      {Page("A", "/a", true), Page("B", "/b", true), Page("C", "/c", true), Page("D", "/d", true)});
  ASSERT_TRUE(err);
  // A typed error body gives its Type and Message in the error text.
  EXPECT_EQ(err.message(), "{HttpErrorCode:400 Message:ValidationError from QUEMBRA Stavelin: no}");
  // The first add succeeds and the second fails, so C and D are never sent.
  EXPECT_EQ(p.sim.Calls("WebPageFacade/AddWebPage").size(), 2u);
  // Only A, the page that was added, has its id recorded.
  EXPECT_EQ(p.impl->WebPageIds().size(), 1u);
  auto list = p.impl->GetWebPageList();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Info.Key, "A");
}

TEST(RegisterWebPagesTest, ListFailureChangesNothing) {
  Peer p;
  p.Start(Json{{"faults", {{"WebPageFacade/GetWebPageList", {{"status", 500}}}}}});
  if (::testing::Test::HasFatalFailure()) return;
  // A failed list request returns its error before any page is sent, so the journal holds only
  // that one call.
  EXPECT_TRUE(p.impl->RegisterWebPages({Page("A", "/a", true)}));
  EXPECT_EQ(p.sim.Calls().size(), 1u);
}

TEST(RemoveWebPagesTest, RemovesEveryRecordedIdAndJoinsFailures) {
  Peer p;
  p.Start(Json::object());
  if (::testing::Test::HasFatalFailure()) return;
  // Nothing recorded: nothing sent.
  EXPECT_FALSE(p.impl->RemoveWebPages());
  EXPECT_TRUE(p.sim.Calls().empty());

  const WebPage cad = Page("CAD", "/cad-recordings", true);
  ASSERT_FALSE(p.impl->RegisterWebPages({Page("S", "/snapshots", true), cad}));
  // The same page registered twice records its id twice, which is why ids[1] equals ids[2].
  ASSERT_FALSE(p.impl->RegisterWebPages({cad}));  // the CAD manager's start: updated, recorded again
  auto ids = p.impl->WebPageIds();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[1].ID, ids[2].ID);

  p.sim.ClearJournal();
  // Each recorded id is removed, including the duplicate. The duplicate's removal fails, but the
  // others still go through.
  auto err = p.impl->RemoveWebPages();
  ASSERT_TRUE(err);
  // The second removal of the CAD page is refused; it only adds to the error.
  EXPECT_EQ(err.message(),
            "{HttpErrorCode:400 Message:NotFound from QUEMBRA Stavelin: no web page with id " + ids[2].ID + "}");
  auto calls = p.sim.Calls("WebPageFacade/RemoveWebPage");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(RequestId(calls[0], "removeWebPageRequest"), ids[0].ID);
  auto left = p.impl->GetWebPageList();
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left->empty());
  // Recorded ids stay after removal, so a later call sends every one of them again.
  EXPECT_EQ(p.impl->WebPageIds().size(), 3u);  // not cleared

  // Two failures: one line each.
  auto again = p.impl->RemoveWebPages();
  ASSERT_TRUE(again);
  // The errors from several failed removals are joined into one message, separated by newline
  // characters.
  EXPECT_EQ(std::count(again.message().begin(), again.message().end(), '\n'), 2);
}

// Six threads each register three times, giving 18 passes. Each pass records one id, so the test
// counts ids recorded under concurrent calls.
TEST(RegisterWebPagesTest, ConcurrentRegistrationsRecordEveryId) {
  Peer p;
  p.Start(Json::object());
  if (::testing::Test::HasFatalFailure()) return;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      for (int j = 0; j < 3; ++j)
        if (!p.impl->RegisterWebPages({Page("K" + std::to_string(i), "/p", true)})) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 18);
  EXPECT_EQ(p.impl->WebPageIds().size(), 18u);
}

}  // namespace
}  // namespace olvaris::stavelin
