#pragma once
// The simulated Stavelin server's shared state and request dispatch, apart
// from any transport: the HTTPS server hands every request to Dispatch.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/stavelin-sim/journal.h"
#include "tools/stavelin-sim/scenario.h"

namespace stavelinsim {

struct Request {
  std::string method;                          // "GET", "POST", ...
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::int64_t connection = 0;  // which TCP connection carried it
};

struct Response {
  int status = 200;
  std::string body;
  std::string contentType = "application/json; charset=utf-8";
  bool drop = false;  // close the connection without answering
};

// One API method: verb, and the handler that gets the decoded JSON body.
struct ApiMethod {
  std::string verb;
  std::function<Response(const Json& body)> handler;
};

class Sim {
 public:
  Sim(Scenario scenario, Journal& journal, std::string apiKey);

  // Routes, checks credentials and faults, journals, answers.
  Response Dispatch(const Request& req);

  // "Facade/Method" -> handler.
  void AddApi(const std::string& facade, const std::string& method, std::string verb,
              std::function<Response(const Json& body)> handler);
  // Any other path (no credentials asked), e.g. the telemetry ingestion.
  void AddRoute(const std::string& path, std::function<Response(const Request&, Json& journalEntry)> handler);

  // The scenario as it stands, shared rather than copied: requests read it
  // in place however large it is, and a reload leaves their copy alone.
  std::shared_ptr<const Scenario> Shared() const;
  // Reloaded scenario: data and faults change, the page list and sessions stay.
  void Replace(Scenario s);

  Journal& GetJournal() { return journal_; }
  std::chrono::steady_clock::time_point Started() const { return started_; }
  std::int64_t IdleTimeoutMs() const;

  // State that the handlers change, under mu.
  std::mutex mu;
  std::condition_variable changed;  // signalled on reload
  std::vector<Json> pages;
  std::int64_t nextPageId = 1;
  struct Session {
    std::vector<std::string> subscriptions;
    std::set<std::size_t> delivered;  // bookmark indices already sent
  };
  std::map<std::string, Session> sessions;
  std::int64_t nextSession = 1;
  std::int64_t getEventsCalls = 0;  // GetEvents calls answered or under way

  static Response JsonReply(const Json& j, int status = 200);
  static Response TypedError(int status, const std::string& type, const std::string& message);

 private:
  bool TakeFault(const std::string& name, Fault& out);
  // Waits while the scenario holds calls of `name`.
  void WaitWhileHeld(const std::string& name);
  std::string CheckAuth(const Request& req, std::string& user) const;

  mutable std::mutex scenarioMu_;
  std::condition_variable reloaded_;  // on scenarioMu_
  Scenario scenario_;
  std::shared_ptr<const Scenario> shared_;  // scenario_ as it stands, for Shared
  std::map<std::string, std::int64_t> calls_;
  Journal& journal_;
  std::string apiKey_;
  std::chrono::steady_clock::time_point started_;
  std::map<std::string, ApiMethod> api_;
  std::map<std::string, std::function<Response(const Request&, Json&)>> routes_;
};

// Facade handlers, each in a file of its own.
void RegisterCameraFacades(Sim& sim);       // CameraFacade, RecordedEventFacade
void RegisterEventFacades(Sim& sim);        // EventSubscriptionFacade, RecordingSnapshotFacade
void RegisterSystemFacades(Sim& sim);       // System, Telemetry, Permission, AuditLog, EventLog
void RegisterWebPageFacade(Sim& sim);       // WebPageFacade
void RegisterTelemetryIngestion(Sim& sim);  // /v2/track

}  // namespace stavelinsim
