#pragma once
// The simulated server's services on its NATS broker: database provisioning,
// category assignment, database backup with its status events, and
// connection info. Answers come from the scenario's "nats" section (read
// anew for every message, so a reload applies at once); every message that
// arrives is journaled with all its headers.
//
// Scenario section (every member optional):
//   "nats": {
//     "replies": { "<subject>": <answer object sent as given> },
//     "eventCategory": { "statusCode": 0, "statusMessage": "",
//                        "failures": [{"eventId": 7, "category": "A", "errorCode": 12}],
//                        "lockedEventIds": [5] },          // status 3 names these
//     "backup": { "reply": {...}, "events": [{"state": "...", "status": "Ok",
//                 "message": "", "delayMs": 200, "jobId": "<other job>",
//                 "raw": "<payload sent instead>"}] },
//     "faults": { "<subject>": {"silent": true, "raw": "not json", "delayMs": 0,
//                               "skip": 0, "times": -1} },   // counted afresh after a reload
//     "certificateNotAfter": "2027-01-31T12:00:00Z"  // the connection info's
//                 certificate: a fresh one expiring then (default: none)
//   }
#include <nats/nats.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/utils/error.h"
#include "internal/tasks/taskgroup.h"
#include "tools/stavelin-sim/sim.h"

namespace stavelinsim {

inline constexpr const char* kSubjectDbmsUser = "internal.dbms.user";
inline constexpr const char* kSubjectDbmsDatabase = "internal.dbms.database";
inline constexpr const char* kSubjectEventCategory = "internal.recording.event.category";
inline constexpr const char* kSubjectBackup = "internal.dbms.backup";
inline constexpr const char* kSubjectBackupEvents = "internal.dbms.backup.events";
inline constexpr const char* kSubjectCreateConnectionInfo =
    "components.stavelinserver.olvaris.create-connection-info-requests.v1";
inline constexpr const char* kSubjectHasConnectionInfo =
    "components.stavelinserver.olvaris.has-existing-connection-info-requests.v1";

// The answer to one request (pure: scenario section and request in, answer
// out), and what the simulator does besides answering.
struct NatsAnswer {
  bool silent = false;  // no answer at all
  std::string payload;  // the answer's body
  Json journal;         // extra journal members (assignments, ...)
  struct Event {
    std::string payload;
    std::int64_t delayMs = 0;
  };
  std::vector<Event> publish;  // backup status events, published in order
};
NatsAnswer AnswerNatsRequest(const std::string& subject, const Json& section, const std::string& body);

class NatsSide {
 public:
  explicit NatsSide(Sim& sim);
  ~NatsSide();
  NatsSide(const NatsSide&) = delete;
  NatsSide& operator=(const NatsSide&) = delete;

  // Connects (retrying until the broker is there, reconnecting for ever)
  // and subscribes to every service subject.
  olvaris::utils::Error Start(const std::string& url);

 private:
  static void OnMessage(natsConnection* nc, natsSubscription* sub, natsMsg* msg, void* closure);
  void Handle(natsConnection* nc, natsMsg* msg);
  // The fault that applies to this call of `subject` under `scenario` (the
  // one it was read from), if any.
  bool TakeFault(const std::string& subject, const std::shared_ptr<const Scenario>& scenario, const Json& section,
                 Json& fault);

  Sim& sim_;
  natsConnection* nc_ = nullptr;
  std::vector<natsSubscription*> subs_;
  std::mutex mu_;
  std::map<std::string, std::int64_t> calls_;
  std::shared_ptr<const Scenario> countedFor_;  // the scenario calls_ counts for
  // Last: the status event publishers, ended before the connection goes.
  olvaris::tasks::TaskGroup tasks_;
};

}  // namespace stavelinsim
