/*
 * Holds the simulated server's scenario and routes each request to a handler. Dispatch journals
 * every request exactly once through finish, leaving out the authorization header. Paths under
 * kApiPrefix need Basic credentials and go to api_, while other paths go to routes_ without any
 * check. Fault calls are counted per name in calls_ under scenarioMu_, and Replace swaps the
 * scenario, clears those counts and wakes any held calls. Handlers read the scenario through
 * Shared, which returns a snapshot that a later Replace leaves alone.
 */
#include "tools/stavelin-sim/sim.h"

#include <thread>

#include "internal/utils/encoding.h"

namespace stavelinsim {

namespace {
constexpr const char* kApiPrefix = "/Stavelin/Api/";
}

Sim::Sim(Scenario scenario, Journal& journal, std::string apiKey)
    : scenario_(std::move(scenario)),
      journal_(journal),
      apiKey_(std::move(apiKey)),
      started_(std::chrono::steady_clock::now()) {
  // A key passed to the constructor wins; an empty one falls back to the scenario's key.
  if (apiKey_.empty()) apiKey_ = scenario_.apiKey;
  // The page list is copied only here, so a later Replace never resets pages that handlers have
  // added or removed.
  for (auto& p : scenario_.webPages) pages.push_back(p);
  // This is a separate copy, rebuilt on each Replace, so readers holding an older pointer keep the
  // older data.
  shared_ = std::make_shared<const Scenario>(scenario_);
}

std::shared_ptr<const Scenario> Sim::Shared() const {
  std::lock_guard lk(scenarioMu_);
  return shared_;
}

void Sim::Replace(Scenario s) {
  {
    std::lock_guard lk(scenarioMu_);
    scenario_ = std::move(s);
    shared_ = std::make_shared<const Scenario>(scenario_);
    // Clearing the counts makes skip and times count from zero against the new faults. The
    // notifications below are sent after the lock is released.
    calls_.clear();
  }
  reloaded_.notify_all();
  changed.notify_all();
}

void Sim::WaitWhileHeld(const std::string& name) {
  std::unique_lock lk(scenarioMu_);
  // This checks the live scenario_, so only a Replace that drops the fault or clears its hold lets
  // the call go on. If the new scenario still holds, the call waits again.
  reloaded_.wait(lk, [&] {
    auto it = scenario_.faults.find(name);
    return it == scenario_.faults.end() || !it->second.hold;
  });
}

std::int64_t Sim::IdleTimeoutMs() const {
  std::lock_guard lk(scenarioMu_);
  return scenario_.idleTimeoutMs;
}

void Sim::AddApi(const std::string& facade, const std::string& method, std::string verb,
                 std::function<Response(const Json& body)> handler) {
  api_[facade + "/" + method] = ApiMethod{std::move(verb), std::move(handler)};
}

void Sim::AddRoute(const std::string& path, std::function<Response(const Request&, Json&)> handler) {
  routes_[path] = std::move(handler);
}

Response Sim::JsonReply(const Json& j, int status) {
  Response r;
  r.status = status;
  r.body = olvaris::utils::json::Write(j);
  return r;
}

Response Sim::TypedError(int status, const std::string& type, const std::string& message) {
  Json j = Json::object();
  j["Type"] = type;
  j["Message"] = message;
  return JsonReply(j, status);
}

bool Sim::TakeFault(const std::string& name, Fault& out) {
  std::lock_guard lk(scenarioMu_);
  auto it = scenario_.faults.find(name);
  if (it == scenario_.faults.end()) return false;
  // Every call of a name that has a fault entry is counted, including calls answered normally.
  // With skip 2 and times 1, calls 0 and 1 pass, call 2 is faulted, and call 3 onward pass. With
  // times -1, every call from the skip count onward is faulted.
  const std::int64_t n = calls_[name]++;
  const Fault& f = it->second;
  if (n < f.skip) return false;
  if (f.times >= 0 && n >= f.skip + f.times) return false;
  out = f;
  return true;
}

// "ok", "missing", "malformed" or "wrong-key"; the key itself is never journaled.
std::string Sim::CheckAuth(const Request& req, std::string& user) const {
  // The lookup uses a lower-case name because Request stores header names in lower case.
  auto it = req.headers.find("authorization");
  if (it == req.headers.end()) return "missing";
  const std::string& v = it->second;
  if (v.rfind("Basic ", 0) != 0) return "malformed";
  auto decoded = olvaris::utils::Base64Decode(v.substr(6));
  if (!decoded.ok()) return "malformed";
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) return "malformed";
  // The user is set even when the key turns out wrong, so the journal records who tried.
  user = decoded->substr(0, colon);
  // While no key is configured, every credential is refused.
  if (apiKey_.empty() || decoded->substr(colon + 1) != apiKey_) return "wrong-key";
  return "ok";
}

Response Sim::Dispatch(const Request& req) {
  Json entry = Json::object();
  entry["kind"] = "https";
  entry["connection"] = req.connection;
  entry["method"] = req.method;
  entry["path"] = req.path;
  Json headers = Json::object();
  for (const auto& [k, v] : req.headers)
    if (k != "authorization") headers[k] = v;

  // Journaling at the end records the final status. A dropped connection is recorded as status 0,
  // and a body that is not JSON leaves "json" null.
  auto finish = [&](Response r) {
    entry["headers"] = headers;
    entry["body"] = req.body;
    auto parsed = olvaris::utils::json::Parse(req.body);
    entry["json"] = parsed.ok() ? *parsed : Json();
    entry["status"] = r.drop ? 0 : r.status;
    if (r.drop) entry["dropped"] = true;
    journal_.Append(entry);
    return r;
  };

  std::string name;
  if (req.path.rfind(kApiPrefix, 0) == 0) {
    name = req.path.substr(std::string(kApiPrefix).size());
    const auto slash = name.find('/');
    if (slash != std::string::npos) {
      entry["facade"] = name.substr(0, slash);
      entry["apiMethod"] = name.substr(slash + 1);
    }
    std::string user;
    const std::string auth = CheckAuth(req, user);
    entry["auth"] = auth;
    entry["authUser"] = user;
    // A refused call gets 401 with an empty body and no content type. Faults are not consulted, so
    // such calls never advance the counts.
    if (auth != "ok") {
      Response r;
      r.status = 401;
      r.contentType.clear();
      return finish(r);
    }
  } else {
    auto route = routes_.find(req.path);
    if (route == routes_.end()) return finish(TypedError(404, "NotFound", "no such path"));
    // The telemetry path is renamed so that its faults are listed under "track".
    name = req.path == "/v2/track" ? "track" : req.path;
    Fault f;
    const bool faulted = TakeFault(name, f);
    if (faulted && f.hold) WaitWhileHeld(name);
    if (faulted && f.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs));
    // The handler runs even for a refused call, so what arrived is journaled.
    Response r = route->second(req, entry);
    // The handler's answer is replaced only for a drop or a status. A fault that only delays or
    // holds keeps the answer and is not marked as a fault in the journal.
    if (faulted && (f.dropConnection || f.status)) {
      entry["fault"] = true;
      r = Response{};
      r.drop = f.dropConnection;
      r.status = f.status ? f.status : 200;
      r.body = f.body;
    }
    return finish(r);
  }

  // Unknown methods return before TakeFault and are never counted. Faults apply before the verb
  // check, so a faulted call with the wrong verb still gets the fault.
  auto api = api_.find(name);
  if (api == api_.end()) return finish(TypedError(404, "NotFound", "unknown method " + name));
  Fault f;
  if (TakeFault(name, f)) {
    // Unlike routes, API calls are marked as faulted even when only delayed or held and then
    // answered normally.
    entry["fault"] = true;
    if (f.hold) WaitWhileHeld(name);
    if (f.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs));
    if (f.dropConnection) {
      Response r;
      r.drop = true;
      return finish(r);
    }
    if (f.status) {
      Response r;
      r.status = f.status;
      r.body = f.body;
      if (f.body.empty()) r.contentType.clear();
      return finish(r);
    }
  }
  if (req.method != api->second.verb) return finish(TypedError(405, "MethodNotAllowed", "use " + api->second.verb));
  auto body = olvaris::utils::json::Parse(req.body);
  if (!body.ok()) return finish(TypedError(400, "InvalidRequest", "body is not JSON: " + body.error().message()));
  try {
    return finish(api->second.handler(*body));
  } catch (const std::exception& e) {
    return finish(TypedError(400, "InvalidRequest", e.what()));
  }
}

}  // namespace stavelinsim
