// WebPageFacade: the registered pages of every plug-in, paged.
#include "tools/stavelin-sim/sim.h"

namespace stavelinsim {

using olvaris::utils::json::ObjectReader;

namespace {

// Returns empty text when webPageId or its id is absent, so a request without an id matches the
// first page that also has none.
std::string PageId(const Json& page) {
  std::string id;
  ObjectReader r(page, "page");
  if (const Json* w = r.Object("webPageId")) ObjectReader(*w, "webPageId").String("id", id);
  return id;
}

// The id inside {"webPageId": {"id": ...}} of a request part.
std::string RequestId(const Json& part) { return PageId(part); }

}  // namespace

void RegisterWebPageFacade(Sim& sim) {
  sim.AddApi("WebPageFacade", "GetWebPageList", "POST", [&sim](const Json& body) {
    ObjectReader r(body, "GetWebPageListRequest");
    std::int64_t start = 0, count = 0;
    if (const Json* rg = r.Object("range")) {
      ObjectReader rr(*rg, "range");
      rr.Int64("startIndex", start);
      rr.Int64("numberOfElements", count);
    }
    // The count must be positive. With 5 pages, start 3 and count 5 return pages 3 and 4 with
    // containsLastWebPage true (8 ≥ 5), while start 0 and count 2 give false.
    if (start < 0 || count <= 0) return Sim::TypedError(400, "ValidationError", "bad range");
    // The flag is read before sim.mu is taken, from the current snapshot.
    const bool neverLast = sim.Shared()->webPageListNeverLast;
    std::lock_guard lk(sim.mu);
    Json list = Json::array();
    const auto n = static_cast<std::int64_t>(sim.pages.size());
    for (std::int64_t i = start; i < n && i < start + count; ++i) list.push_back(sim.pages[i]);
    Json out = Json::object();
    out["webPages"] = list;
    out["containsLastWebPage"] = neverLast ? false : start + count >= n;
    return Sim::JsonReply(out);
  });

  sim.AddApi("WebPageFacade", "AddWebPage", "POST", [&sim](const Json& body) {
    const Json* info = ObjectReader(body, "AddWebPageRequest").Object("addWebPageRequest");
    if (!info) return Sim::TypedError(400, "ValidationError", "addWebPageRequest is required");
    std::lock_guard lk(sim.mu);
    char id[64];
    // Ids come from a counter padded to 12 digits, so nextPageId 1 gives one ending in
    // 000000000001. Ids are never reused after a removal.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012lld", static_cast<long long>(sim.nextPageId++));
    Json page = Json::object();
    page["webPageId"] = Json{{"id", id}};
    // Members are copied after the generated id, so a webPageId member in the request replaces it
    // on the stored page, while the reply still carries the generated id.
    for (auto it = info->begin(); it != info->end(); ++it) page[it.key()] = it.value();
    sim.pages.push_back(page);
    return Sim::JsonReply(Json{{"webPageId", Json{{"id", id}}}});
  });

  sim.AddApi("WebPageFacade", "UpdateWebPage", "POST", [&sim](const Json& body) {
    const Json* upd = ObjectReader(body, "UpdateWebPageRequest").Object("updateWebPageRequest");
    if (!upd) return Sim::TypedError(400, "ValidationError", "updateWebPageRequest is required");
    const std::string id = RequestId(*upd);
    std::lock_guard lk(sim.mu);
    for (auto& p : sim.pages) {
      if (PageId(p) != id) continue;
      // The whole page is replaced by the update object, so members the update leaves out are
      // dropped. It keeps its id because the match came from that same object.
      p = *upd;
      return Sim::JsonReply(Json::object());
    }
    // A missing page gets status 400, not 404.
    return Sim::TypedError(400, "NotFound", "no web page with id " + id);
  });

  sim.AddApi("WebPageFacade", "RemoveWebPage", "POST", [&sim](const Json& body) {
    const Json* rem = ObjectReader(body, "RemoveWebPageRequest").Object("removeWebPageRequest");
    if (!rem) return Sim::TypedError(400, "ValidationError", "removeWebPageRequest is required");
    const std::string id = RequestId(*rem);
    std::lock_guard lk(sim.mu);
    // Only the first page with a matching id is removed.
    for (auto it = sim.pages.begin(); it != sim.pages.end(); ++it) {
      if (PageId(*it) != id) continue;
      sim.pages.erase(it);
      return Sim::JsonReply(Json::object());
    }
    return Sim::TypedError(400, "NotFound", "no web page with id " + id);
  });
}

}  // namespace stavelinsim
