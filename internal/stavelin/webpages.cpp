// Web page registration: the component's pages in the Stavelin client.
#include "internal/stavelin/webpages.h"

#include "internal/log/log.h"
#include "internal/stavelin/stavelin_impl.h"
#include "internal/utils/json_fields.h"

namespace olvaris::stavelin {

using utils::json::Fields;
using utils::json::Member;
using utils::json::ObjectReader;

// Sent as the icon of every page that GetWebPageInfo builds.
const char* const kWebPageIconSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" "
    "aria-hidden=\"true\" fill=\"currentColor\">"
    // camera body with the window cut out
    "<path fill-rule=\"evenodd\" d=\"M8 2h8a3 3 0 0 1 3 3v14a3 3 0 0 1-3 3H8a3 3 0 0 1-3-3V5a3 3 0 0 1 3-3z"
    "M7.5 5.5h9l-1.5 6h-6z\"/>"
    // lens ring inside the window
    "<path fill-rule=\"evenodd\" d=\"M12 6.35a2.25 2.25 0 1 1 0 4.5a2.25 2.25 0 1 1 0-4.5z"
    "M12 7.55a1.05 1.05 0 1 0 0 2.1a1.05 1.05 0 1 0 0-2.1z\"/>"
    "<rect x=\"8.5\" y=\"14\" width=\"7\" height=\"1.5\" rx=\"0.75\"/>"
    "<rect x=\"8.5\" y=\"17\" width=\"7\" height=\"1.5\" rx=\"0.75\"/>"
    "</svg>";

namespace {

// The server's page id object carries its value under the lower-case key "id".
constexpr Fields kIdFields{"Id", Member("id", &Id::ID)};
constexpr Fields kIconFields{"Icon", Member("svgData", &Icon::svgData),
                             Member("placeHolderColor", &Icon::placeHolderColor),
                             Member("useDefault", &Icon::useDefault)};
// In the server's order (webpages.h).
constexpr Fields kInfoFields{"WebPageInfo",
                             Member("names", &WebPageInfo::Names),
                             Member("key", &WebPageInfo::Key),
                             Member("uri", &WebPageInfo::uri),
                             Member("pluginId", &WebPageInfo::PluginId),
                             Member("helpTopicId", &WebPageInfo::helpTopicId),
                             Member("toolTips", &WebPageInfo::toolTips),
                             Member("type", &WebPageInfo::Type),
                             Member("groupNames", &WebPageInfo::groupNames),
                             Member("userPermission", &WebPageInfo::UserPermission),
                             Member("icon", &WebPageInfo::Icon, kIconFields),
                             Member("productionStatus", &WebPageInfo::ProductionStatus)};

}  // namespace

// Writes the info keys into an existing object rather than a new one. UpdateWebPage uses it so
// that webPageId and the info keys sit flat in one object, while AddWebPage nests the whole info
// under "addWebPageRequest".
void AppendInfo(Json& j, const WebPageInfo& v) { kInfoFields.WriteMembers(j, v); }

Json ToJson(const WebPageInfo& v) { return kInfoFields.Write(v); }

void FromJson(const Json& j, WebPageInfo& out) { kInfoFields.Read(j, out); }

// The id comes from a nested "webPageId" object, while the info keys are read from the same object
// level as that id.
void FromJson(const Json& j, GetWebPage& out) {
  ObjectReader r(j, "GetWebPage");
  if (const Json* id = r.Object("webPageId")) kIdFields.Read(*id, out.webPageId);
  FromJson(j, out.Info);
}

WebPageInfo StavelinImpl::GetWebPageInfo(const WebPage& page) const {
  WebPageInfo info;
  info.Names = page.Names;
  info.Key = page.Key;
  info.uri = "https://" + serverAddress_ + page.Route;
  info.PluginId = kPluginId;
  info.helpTopicId = "";
  info.toolTips = page.Tooltips;
  info.Type = page.PageType;
  info.groupNames = {{"en", "Olvaris"}};
  info.UserPermission = "ManageSystem";
  info.Icon = Icon{kWebPageIconSvg, "Black", false};
  info.ProductionStatus = page.ProductionStatus;
  return info;
}

// Asks for 10 pages at a time, at startIndex 0, 10, 20 and so on, and keeps only pages whose
// PluginId equals kPluginId. It stops when the server sets containsLastWebPage or returns an empty
// page.
utils::Result<std::vector<GetWebPage>> StavelinImpl::GetWebPageList() {
  constexpr std::int64_t kPage = 10;
  std::vector<GetWebPage> kept;
  for (std::int64_t start = 0;; start += kPage) {
    Json body = Json::object();
    Json range = Json::object();
    range["startIndex"] = start;
    range["numberOfElements"] = kPage;
    body["range"] = std::move(range);

    std::vector<GetWebPage> pages;
    bool last = false;
    // If "containsLastWebPage" is missing, last stays false and the loop asks for the next page.
    JsonDecoder decode = [&](const Json& j) {
      ObjectReader r(j, "GetWebPageListResponse");
      std::vector<GetWebPage> got;
      if (const Json* a = r.Array("webPages")) {
        for (const auto& e : *a) {
          GetWebPage p;
          FromJson(e, p);
          got.push_back(std::move(p));
        }
      }
      bool l = false;
      r.Bool("containsLastWebPage", l);
      pages = std::move(got);
      last = l;
    };
    utils::Error err =
        Call("POST", "WebPageFacade", "GetWebPageList", &body, decode, "*stavelin.GetWebPageListResponse");
    // A failed call discards the pages gathered so far; the caller gets only the error.
    if (err) return err;
    for (auto& p : pages)
      if (p.Info.PluginId == kPluginId) kept.push_back(std::move(p));
    if (last) break;
    if (pages.empty()) {
      // A server that keeps saying "more" while sending nothing would
      // otherwise keep start-up asking forever.
      log::Warn("web page list ended with an empty page", "startIndex", start);
      break;
    }
  }
  return kept;
}

// webPageIds_ is read by WebPageIds and RemoveWebPages, so every write happens under
// webPageIdsMu_.
void StavelinImpl::RecordWebPageId(const Id& id) {
  std::lock_guard lk(webPageIdsMu_);
  webPageIds_.push_back(id);
}

std::vector<Id> StavelinImpl::WebPageIds() const {
  std::lock_guard lk(webPageIdsMu_);
  return webPageIds_;
}

// The page is recorded only after the call succeeds. A response without "webPageId" records a
// default Id.
utils::Error StavelinImpl::AddWebPage(const WebPage& page) {
  Json body = Json::object();
  body["addWebPageRequest"] = ToJson(GetWebPageInfo(page));
  Id added;
  JsonDecoder decode = [&](const Json& j) {
    ObjectReader r(j, "AddWebPageResponse");
    Id id;
    if (const Json* o = r.Object("webPageId")) kIdFields.Read(*o, id);
    added = id;
  };
  utils::Error err = Call("POST", "WebPageFacade", "AddWebPage", &body, decode, "*stavelin.AddWebPageResponse");
  if (err) return err;
  RecordWebPageId(added);
  return {};
}

// Records the listed id, so an updated page also counts as this process's own and is removed by
// RemoveWebPages.
utils::Error StavelinImpl::UpdateWebPage(const Id& listed, const WebPage& page) {
  Json update = Json::object();
  update["webPageId"] = kIdFields.Write(listed);
  AppendInfo(update, GetWebPageInfo(page));
  Json body = Json::object();
  body["updateWebPageRequest"] = std::move(update);
  utils::Error err = Call("POST", "WebPageFacade", "UpdateWebPage", &body, nullptr, "");
  if (err) return err;
  RecordWebPageId(listed);
  return {};
}

// The id stays in webPageIds_ after removal.
utils::Error StavelinImpl::RemoveWebPage(const Id& listed) {
  Json remove = Json::object();
  remove["webPageId"] = kIdFields.Write(listed);
  Json body = Json::object();
  body["removeWebPageRequest"] = std::move(remove);
  return Call("POST", "WebPageFacade", "RemoveWebPage", &body, nullptr, "");
}

// A page matches the first listed page with the same Key. A page with no IsEnabled callback counts
// as disabled. A disabled page that is not listed needs no call. Changes made before a failure
// remain on the server.
utils::Error StavelinImpl::RegisterWebPages(const std::vector<WebPage>& pages) {
  auto listed = GetWebPageList();
  if (!listed.ok()) return listed.error();
  for (const auto& page : pages) {
    const GetWebPage* match = nullptr;
    for (const auto& l : *listed) {
      if (l.Info.Key == page.Key) {
        match = &l;
        break;
      }
    }
    const bool enabled = page.IsEnabled ? page.IsEnabled() : false;
    utils::Error err;
    if (enabled)
      err = match ? UpdateWebPage(match->webPageId, page) : AddWebPage(page);
    else if (match)
      err = RemoveWebPage(match->webPageId);
    if (err) return err;
  }
  return {};
}

// Works on a copy of the ids and tries each one even after failures, then joins the failure
// messages with newlines. The recorded ids are kept afterwards.
utils::Error StavelinImpl::RemoveWebPages() {
  std::vector<std::string> failures;
  for (const auto& id : WebPageIds()) {
    utils::Error err = RemoveWebPage(id);
    if (err) failures.push_back(err.message());
  }
  if (failures.empty()) return {};
  std::string joined;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i) joined += '\n';
    joined += failures[i];
  }
  return utils::Error(joined);
}

}  // namespace olvaris::stavelin
