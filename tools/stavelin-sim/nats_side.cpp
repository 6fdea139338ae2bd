/*
 * Answers requests on six NATS subjects from the "nats" member of the current scenario's extra
 * data. Start connects and subscribes; each delivery runs OnMessage, then Handle, which journals
 * the request, counts it in TakeFault, builds the reply with AnswerNatsRequest and
 * ProvisionIfAsked, applies any fault and answers on the reply subject. Backup status events are
 * published afterwards from tasks_. The per-subject call counts and the scenario they belong to
 * are shared between deliveries under mu_.
 */
#include "tools/stavelin-sim/nats_side.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "internal/utils/encoding.h"
#include "internal/utils/json.h"
#include "tools/stavelin-sim/cert_maker.h"
#include "tools/stavelin-sim/db_provision.h"

namespace stavelinsim {

namespace json = olvaris::utils::json;

namespace {

Json Status(std::int64_t code, const std::string& message) {
  Json s = Json::object();
  s["statusCode"] = code;
  s["statusMessage"] = message;
  return s;
}

// Treats a null member like a missing one and tolerates a non-object, so callers may pass any
// Json.
const Json* Member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && !it->is_null() ? &*it : nullptr;
}

// A non-integer value such as 2.5 or "2" yields dflt.
std::int64_t IntOr(const Json& obj, const char* key, std::int64_t dflt) {
  const Json* v = Member(obj, key);
  return v != nullptr && v->is_number_integer() ? v->get<std::int64_t>() : dflt;
}

std::string TextOr(const Json& obj, const char* key, const std::string& dflt) {
  const Json* v = Member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : dflt;
}

// Reads a member of the request regardless of letter case, as the real
// server would.
const Json* RequestMember(const Json& req, std::string_view key) {
  // "Name", "NAME" and "name" all match; the first match in iteration order wins and null values
  // are skipped.
  if (!req.is_object()) return nullptr;
  for (auto it = req.begin(); it != req.end(); ++it)
    if (json::EqualFold(it.key(), key) && !it.value().is_null()) return &it.value();
  return nullptr;
}

// Built-in answers for a subject the scenario gives no reply for; a subject without a branch here,
// such as category assignment, gets an empty object.
Json DefaultReply(const std::string& subject, const Json& req) {
  Json r = Json::object();
  if (subject == kSubjectDbmsUser) {
    // Database provisioning proper arrives with the database tests; until
    // then the scenario's "replies" give real credentials.
    r["replyStatus"] = Status(0, "");
    r["host"] = "127.0.0.1";
    r["port"] = 5432;
    r["username"] = "quembra_olvaris";
    r["password"] = "";
    r["defaultTablespaceName"] = "";
    r["databases"] = Json::array();
    r["tablespaces"] = Json::array();
  } else if (subject == kSubjectDbmsDatabase) {
    const Json* name = RequestMember(req, "name");
    r["replyStatus"] = Status(0, "");
    // A missing or non-string name leaves the fixed prefix alone.
    r["fullName"] = "quembra_olvaris_" + (name != nullptr && name->is_string() ? name->get<std::string>() : "");
  } else if (subject == kSubjectCreateConnectionInfo) {
    Json info = Json::object();
    info["applicationVersion"] = "24.2.0";
    info["authenticationTokenUris"] = Json::array({"https://localhost:29204/IDP/connect/token"});
    info["blobApiKey"] = "sim-blob-api-key";
    // Left empty unless AnswerNatsRequest fills it from certificateNotAfter.
    info["httpsCertificate"] = "";
    r["connectionInfo"] = info;
    r["replyStatus"] = Status(0, "");
  } else if (subject == kSubjectHasConnectionInfo) {
    r["exists"] = false;
    r["replyStatus"] = Status(0, "");
  } else if (subject == kSubjectBackup) {
    r["outputFileName"] = "quembra_olvaris_cad.backup";
    r["replyStatus"] = Status(0, "");
  }
  return r;
}

// Category assignment: journals every entry and answers status 0, 2 (with
// per-event errors for the scenario's failures) or 3 (naming locked events
// in the status message), or any other code as given.
Json AnswerAssignment(const Json& cfg, const Json& req, Json& journal) {
  // Without a configured statusCode the assignment succeeds with 0.
  const std::int64_t code = IntOr(cfg, "statusCode", 0);
  std::string message = TextOr(cfg, "statusMessage", "");
  Json assignments = Json::array();
  Json errors = Json::array();
  std::vector<std::int64_t> requested;
  // Every listed entry is journaled, but only integer EventIds can be matched by failures.
  const Json* list = RequestMember(req, "eventCategories");
  if (list != nullptr && list->is_array()) {
    for (const auto& e : *list) {
      const Json* id = RequestMember(e, "EventId");
      const Json* cats = RequestMember(e, "CategoriesToAssign");
      Json a = Json::object();
      // A missing EventId is journaled as null and missing categories as an empty object.
      a["eventId"] = id != nullptr ? *id : Json();
      a["categories"] = cats != nullptr ? *cats : Json::object();
      assignments.push_back(a);
      if (id != nullptr && id->is_number_integer()) requested.push_back(id->get<std::int64_t>());
    }
  }
  if (code == 2) {
    if (const Json* failures = Member(cfg, "failures"); failures != nullptr && failures->is_array()) {
      std::map<std::int64_t, Json> byEvent;
      std::vector<std::int64_t> order;
      for (const auto& f : *failures) {
        const std::int64_t id = IntOr(f, "eventId", 0);
        // Only events of this request fail; the scenario may list others.
        if (std::find(requested.begin(), requested.end(), id) == requested.end()) continue;
        // The first failure seen for an event fixes its place: failures for 7, 3, 7 on a request
        // with 3 and 7 give 7 with two errors, then 3 with one.
        if (!byEvent.count(id)) {
          order.push_back(id);
          byEvent[id] = Json::array();
        }
        Json input = Json::object();
        // The action defaults to "add" and the error code below to 1.
        input[TextOr(f, "category", "")] = TextOr(f, "action", "add");
        Json ae = Json::object();
        ae["Input"] = input;
        ae["ErrorCode"] = IntOr(f, "errorCode", 1);
        byEvent[id].push_back(ae);
      }
      for (auto id : order) {
        Json rec = Json::object();
        rec["EventId"] = id;
        rec["AssignErrors"] = byEvent[id];
        errors.push_back(rec);
      }
    }
  } else if (code == 3 && message.empty()) {
    // Builds the message only when the scenario gave none: locked ids 4 and 9 give "event ID: 4 is
    // locked, event ID: 9 is locked".
    std::vector<std::int64_t> locked;
    if (const Json* ids = Member(cfg, "lockedEventIds"); ids != nullptr && ids->is_array()) {
      for (const auto& v : *ids)
        if (v.is_number_integer()) locked.push_back(v.get<std::int64_t>());
    }
    for (std::size_t i = 0; i < locked.size(); ++i) {
      if (i > 0) message += ", ";
      message += "event ID: " + std::to_string(locked[i]) + " is locked";
    }
  }
  // The requested assignments go to the journal only; the reply carries the status and errors.
  journal["assignments"] = assignments;
  Json r = Json::object();
  r["replyStatus"] = Status(code, message);
  r["assignEventCategoriesErrors"] = errors;
  return r;
}

}  // namespace

// A body that does not parse becomes null, so every RequestMember lookup on it yields nullptr. A
// reply under section.replies[subject] is used as written, except that a backup reply in
// section.backup.reply wins over it.
NatsAnswer AnswerNatsRequest(const std::string& subject, const Json& section, const std::string& body) {
  NatsAnswer out;
  out.journal = Json::object();
  auto parsed = json::Parse(body);
  const Json req = parsed.ok() ? *parsed : Json();

  Json reply;
  const Json* replies = Member(section, "replies");
  const Json* given = replies != nullptr ? Member(*replies, subject.c_str()) : nullptr;
  // Category assignment is simulated only when the scenario gives no literal reply for it.
  if (subject == kSubjectEventCategory && given == nullptr) {
    reply = AnswerAssignment(Member(section, "eventCategory") ? *Member(section, "eventCategory") : Json::object(), req,
                             out.journal);
  } else if (subject == kSubjectBackup) {
    const Json backup = Member(section, "backup") ? *Member(section, "backup") : Json::object();
    reply = Member(backup, "reply") ? *Member(backup, "reply") : (given ? *given : DefaultReply(subject, req));
    const Json* jobId = RequestMember(req, "jobId");
    const std::string job = jobId != nullptr && jobId->is_string() ? jobId->get<std::string>() : "";
    const Json* status = Member(reply, "replyStatus");
    // Events are queued only for an accepted backup: no replyStatus, or a status whose statusCode
    // is missing or 0.
    const bool accepted = status == nullptr || IntOr(*status, "statusCode", 0) == 0;
    if (const Json* events = Member(backup, "events"); accepted && events != nullptr && events->is_array()) {
      for (const auto& e : *events) {
        Json ev = Json::object();
        // An event without its own jobId takes the request's.
        ev["jobId"] = TextOr(e, "jobId", job);
        ev["state"] = TextOr(e, "state", "");
        ev["status"] = TextOr(e, "status", "");
        ev["message"] = TextOr(e, "message", "");
        // The first event waits a little: the requester listens only once it
        // has read the answer.
        // "raw" is published as written instead (an event that does not decode).
        const Json* raw = Member(e, "raw");
        // Delays count from the previous event, because the task sleeps before each publish: two
        // events with the default 200 ms go out about 200 and 400 ms after the reply.
        out.publish.push_back(
            {raw != nullptr && raw->is_string() ? raw->get<std::string>() : json::Write(ev), IntOr(e, "delayMs", 200)});
      }
    }
  } else {
    reply = given != nullptr ? *given : DefaultReply(subject, req);
    if (subject == kSubjectCreateConnectionInfo && given == nullptr) {
      // A generated certificate replaces the empty one only in the built-in reply; a literal reply
      // is left as written.
      if (const std::string notAfter = TextOr(section, "certificateNotAfter", ""); !notAfter.empty()) {
        auto pem = CertificateExpiringAt(notAfter);
        // On failure the reply keeps the empty certificate and the error is journaled.
        if (pem.ok())
          reply["connectionInfo"]["httpsCertificate"] = olvaris::utils::Base64Encode(*pem);
        else
          out.journal["certificateError"] = pem.error().message();
      }
    }
  }
  out.payload = json::Write(reply);
  return out;
}

NatsSide::NatsSide(Sim& sim) : sim_(sim) {}

NatsSide::~NatsSide() {
  // The event tasks publish on nc_, so they are stopped before the subscriptions and the
  // connection are destroyed.
  tasks_.Stop();
  for (auto* s : subs_) natsSubscription_Destroy(s);
  if (nc_ != nullptr) natsConnection_Destroy(nc_);
}

olvaris::utils::Error NatsSide::Start(const std::string& url) {
  natsOptions* opts = nullptr;
  if (natsOptions_Create(&opts) != NATS_OK) return olvaris::utils::Error("nats: cannot create options");
  natsOptions_SetURL(opts, url.c_str());
  natsOptions_SetAllowReconnect(opts, true);
  // A negative maximum keeps reconnecting without limit, 200 ms apart.
  natsOptions_SetMaxReconnect(opts, -1);
  natsOptions_SetReconnectWait(opts, 200);
  // With retry on a failed connect, a server not yet running yields NATS_NOT_YET_CONNECTED, which
  // Start accepts; the library connects later.
  natsOptions_SetRetryOnFailedConnect(opts, true, nullptr, nullptr);
  natsStatus s = natsConnection_Connect(&nc_, opts);
  natsOptions_Destroy(opts);
  if (s != NATS_OK && s != NATS_NOT_YET_CONNECTED) {
    nc_ = nullptr;
    return olvaris::utils::Error(std::string("nats: ") + natsStatus_GetText(s));
  }
  for (const char* subject : {kSubjectDbmsUser, kSubjectDbmsDatabase, kSubjectEventCategory, kSubjectBackup,
                              kSubjectCreateConnectionInfo, kSubjectHasConnectionInfo}) {
    natsSubscription* sub = nullptr;
    // this is the callback closure, so NatsSide must outlive its subscriptions, which the
    // destructor destroys.
    s = natsConnection_Subscribe(&sub, nc_, subject, &NatsSide::OnMessage, this);
    if (s != NATS_OK)
      return olvaris::utils::Error(std::string("nats: subscribe ") + subject + ": " + natsStatus_GetText(s));
    subs_.push_back(sub);
  }
  // When already connected, the flush waits up to 5 s for the server to process the subscriptions
  // before Start returns.
  if (natsConnection_Status(nc_) == NATS_CONN_STATUS_CONNECTED) natsConnection_FlushTimeout(nc_, 5000);
  return {};
}

void NatsSide::OnMessage(natsConnection* nc, natsSubscription*, natsMsg* msg, void* closure) {
  static_cast<NatsSide*>(closure)->Handle(nc, msg);
  // The message is destroyed right after Handle returns, so Handle must not keep pointers into it.
  natsMsg_Destroy(msg);
}

// Every call of a subject is counted, faulted or not; a fault applies to calls numbered from skip
// up to skip+times-1. With skip 1 and times 2, calls 0 and 3 are normal and calls 1 and 2 are
// faulted; times -1 has no upper bound.
bool NatsSide::TakeFault(const std::string& subject, const std::shared_ptr<const Scenario>& scenario,
                         const Json& section, Json& fault) {
  const Json* faults = Member(section, "faults");
  const Json* f = faults != nullptr ? Member(*faults, subject.c_str()) : nullptr;
  std::lock_guard lk(mu_);
  // The scenario is compared by pointer, so any replacement of the shared scenario restarts the
  // counts.
  if (scenario != countedFor_) {
    // A reloaded scenario counts its faults' calls afresh, as the HTTPS side does.
    calls_.clear();
    countedFor_ = scenario;
  }
  const std::int64_t n = calls_[subject]++;
  if (f == nullptr) return false;
  const std::int64_t skip = IntOr(*f, "skip", 0);
  const std::int64_t times = IntOr(*f, "times", -1);
  if (n < skip || (times >= 0 && n >= skip + times)) return false;
  fault = *f;
  return true;
}

void NatsSide::Handle(natsConnection* nc, natsMsg* msg) {
  const std::string subject = natsMsg_GetSubject(msg);
  const char* replyTo = natsMsg_GetReply(msg);
  // A plain publish has no reply subject; it is still journaled, but no answer is sent.
  const std::string reply = replyTo != nullptr ? replyTo : "";
  const std::string body(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));

  Json headers = Json::object();
  const char** keys = nullptr;
  int count = 0;
  if (natsMsgHeader_Keys(msg, &keys, &count) == NATS_OK) {
    for (int i = 0; i < count; ++i) {
      const char** values = nullptr;
      int nv = 0;
      if (natsMsgHeader_Values(msg, keys[i], &values, &nv) == NATS_OK) {
        // One value is the rule; more are journaled as a list.
        if (nv == 1) {
          headers[keys[i]] = values[0];
        } else {
          Json list = Json::array();
          for (int k = 0; k < nv; ++k) list.push_back(values[k]);
          headers[keys[i]] = list;
        }
        // Only the arrays are freed here; the strings belong to msg.
        free(values);
      }
    }
    free(keys);
  }

  // Only the "nats" member is copied: a copy of the whole scenario per
  // message costs more than the answer with a large camera list.
  const auto sc = sim_.Shared();
  const Json section = [&] {
    const Json* n = Member(sc->extra, "nats");
    return n != nullptr ? *n : Json::object();
  }();

  Json entry = Json::object();
  entry["kind"] = "nats";
  entry["subject"] = subject;
  entry["replySubject"] = reply;
  entry["headers"] = headers;
  entry["body"] = body;
  auto parsed = json::Parse(body);
  // A body that is not JSON is journaled as null under "json".
  entry["json"] = parsed.ok() ? *parsed : Json();

  Json fault;
  // Counting comes before building the answer, so faulted calls advance the count as well.
  const bool faulted = TakeFault(subject, sc, section, fault);
  NatsAnswer answer = AnswerNatsRequest(subject, section, body);
  ProvisionIfAsked(subject, section, body, answer);  // a real database when given a PostgreSQL server
  // A fault changes an answer already built: its delay blocks this callback before anything is
  // sent, "silent" suppresses the reply and its events, and "raw" replaces the payload text.
  if (faulted) {
    entry["fault"] = true;
    if (const std::int64_t d = IntOr(fault, "delayMs", 0); d > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(d));
    if (const Json* silent = Member(fault, "silent");
        silent != nullptr && silent->is_boolean() && silent->get<bool>()) {
      answer.silent = true;
      answer.publish.clear();
    }
    if (const Json* raw = Member(fault, "raw"); raw != nullptr && raw->is_string())
      answer.payload = raw->get<std::string>();
  }
  // Keys the answer added for the journal, such as assignments or certificateError, go into the
  // same entry.
  for (auto it = answer.journal.begin(); it != answer.journal.end(); ++it) entry[it.key()] = it.value();
  // The journaled answer is null when nothing is sent.
  entry["answer"] = answer.silent || reply.empty() ? Json() : Json(answer.payload);
  sim_.GetJournal().Append(entry);

  if (!answer.silent && !reply.empty()) {
    natsMsg* out = nullptr;
    if (natsMsg_Create(&out, reply.c_str(), nullptr, answer.payload.data(), static_cast<int>(answer.payload.size())) ==
        NATS_OK) {
      const char* cid = nullptr;
      // The request's correlationId is echoed, or sent empty when the request had none.
      natsMsgHeader_Get(msg, "correlationId", &cid);
      natsMsgHeader_Set(out, "correlationId", cid != nullptr ? cid : "");
      natsMsgHeader_Set(out, "messageVersion", "1.0.0");
      natsMsgHeader_Set(out, "applicationInstanceId", "stavelinserver:sim");
      natsConnection_PublishMsg(nc, out);
      natsMsg_Destroy(out);
    }
  }

  if (!answer.publish.empty()) {
    // Status events follow the answer, each after its delay, off the
    // delivery thread so that further requests are not held up.
    tasks_.Go([this, nc, events = std::move(answer.publish)](std::stop_token stop) {
      for (const auto& ev : events) {
        // A stop during a delay abandons the remaining events.
        if (ev.delayMs > 0 && !olvaris::tasks::SleepFor(stop, std::chrono::milliseconds(ev.delayMs))) return;
        natsMsg* m = nullptr;
        // An event whose message cannot be created is skipped and the rest still go out.
        if (natsMsg_Create(&m, kSubjectBackupEvents, nullptr, ev.payload.data(), static_cast<int>(ev.payload.size())) !=
            NATS_OK)
          continue;
        natsMsgHeader_Set(m, "messageVersion", "1.0.0");
        natsMsgHeader_Set(m, "applicationInstanceId", "stavelinserver:databaseBackupStatusEvent");
        natsConnection_PublishMsg(nc, m);
        natsMsg_Destroy(m);
        Json j = Json::object();
        j["kind"] = "nats-publish";
        j["subject"] = kSubjectBackupEvents;
        j["body"] = ev.payload;
        // Each event is journaled only after it is published.
        sim_.GetJournal().Append(j);
      }
    });
  }
}

}  // namespace stavelinsim
