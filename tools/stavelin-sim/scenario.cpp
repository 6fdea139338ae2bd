/*
 * Turns a scenario JSON document into a Scenario: LoadScenario reads and parses the file, then
 * ParseScenario walks each known section with ObjectReader, and ReadFault fills one Fault per key
 * of "faults". Any exception raised while reading becomes a single "invalid scenario" error, so
 * one bad member rejects the whole document rather than producing a partial scenario. The whole
 * document is also kept in extra, so peers such as the NATS side can read sections this parser
 * never looks at.
 */
#include "tools/stavelin-sim/scenario.h"

#include <fstream>
#include <sstream>

#include "internal/utils/fs.h"

namespace stavelinsim {

using olvaris::utils::Error;
using olvaris::utils::Result;
using olvaris::utils::json::ObjectReader;

namespace {

// The body may be a string, which is sent as given, or any other JSON value, which is serialized
// with dump; for example {"body": {"a": 1}} gives the text {"a":1}.
void ReadFault(const Json& j, Fault& f) {
  ObjectReader r(j, "fault");
  r.Int("status", f.status);
  if (const Json* b = r.Find("body")) f.body = b->is_string() ? b->get<std::string>() : b->dump();
  r.Int64("delayMs", f.delayMs);
  r.Int64("skip", f.skip);
  r.Int64("times", f.times);
  r.Bool("dropConnection", f.dropConnection);
  r.Bool("hold", f.hold);
}

}  // namespace

// Errors from the readers and from the webPages check come up as exceptions and are all caught at
// the end.
Result<Scenario> ParseScenario(const Json& doc) {
  Scenario s;
  try {
    ObjectReader r(doc, "scenario");
    r.String("apiKey", s.apiKey);
    r.String("systemName", s.systemName);
    if (const Json* t = r.Object("telemetry")) {
      ObjectReader tr(*t, "telemetry");
      tr.Bool("mayShareAnonymousData", s.telemetry.mayShareAnonymousData);
      tr.String("sessionId", s.telemetry.sessionId);
      tr.String("userId", s.telemetry.userId);
      tr.String("deploymentEnvironment", s.telemetry.deploymentEnvironment);
    }
    if (const Json* cams = r.Array("cameras")) {
      for (const auto& c : *cams) {
        ObjectReader cr(c, "camera");
        Camera cam;
        cr.String("id", cam.id);
        cr.String("name", cam.name);
        if (const Json* evs = cr.Array("recordedEvents")) {
          for (const auto& e : *evs) {
            ObjectReader er(e, "recordedEvent");
            RecordedEvent ev;
            er.Int64("id", ev.id);
            // One buffer serves both members; an optional is set only when String reports the
            // member was found, so a missing start stays empty rather than becoming empty text.
            std::string t;
            if (er.String("start", t)) ev.start = t;
            if (er.String("end", t)) ev.end = t;
            cam.recordedEvents.push_back(ev);
          }
        }
        s.cameras.push_back(std::move(cam));
      }
    }
    if (const Json* bs = r.Array("bookmarks")) {
      for (const auto& b : *bs) {
        ObjectReader br(b, "bookmark");
        Bookmark bm;
        br.String("eventName", bm.eventName);
        br.String("eventId", bm.eventId);
        br.String("creationTime", bm.creationTime);
        br.String("startTime", bm.startTime);
        br.String("cameraId", bm.cameraId);
        br.String("userName", bm.userName);
        br.Int64("availableAfterMs", bm.availableAfterMs);
        br.Int64("availableFromPoll", bm.availableFromPoll);
        s.bookmarks.push_back(std::move(bm));
      }
    }
    if (const Json* ss = r.Array("snapshots")) {
      for (const auto& e : *ss) {
        ObjectReader sr(e, "snapshot");
        Snapshot sn;
        sr.String("cameraId", sn.cameraId);
        sr.String("time", sn.time);
        sr.String("replyTime", sn.replyTime);
        sr.String("imageData", sn.imageData);
        s.snapshots.push_back(std::move(sn));
      }
    }
    r.String("defaultSnapshotImage", s.defaultSnapshotImage);
    if (const Json* us = r.Array("users")) {
      for (const auto& u : *us) {
        ObjectReader ur(u, "user");
        User user;
        ur.String("token", user.token);
        ur.Bool("canManageSystem", user.canManageSystem);
        s.users.push_back(std::move(user));
      }
    }
    if (const Json* ps = r.Array("webPages")) {
      for (const auto& p : *ps) {
        // Entries are kept as raw JSON because the list answer carries them unchanged, so checking
        // that each one is an object is the only validation.
        if (!p.is_object()) throw olvaris::utils::json::DecodeError("scenario: webPages entries must be objects");
        s.webPages.push_back(p);
      }
    }
    r.Bool("webPageListNeverLast", s.webPageListNeverLast);
    if (const Json* fs = r.Object("faults")) {
      // Each key is the fault's name: a "Facade/Method" or "track", as Dispatch looks it up.
      for (auto it = fs->begin(); it != fs->end(); ++it) {
        Fault f;
        ReadFault(it.value(), f);
        s.faults[it.key()] = f;
      }
    }
    r.Int64("idleTimeoutMs", s.idleTimeoutMs);
    r.Int64("maxLongPollMs", s.maxLongPollMs);
  } catch (const std::exception& e) {
    // Prefixing the reader's message lets the caller report a failed reload without adding any
    // context of its own.
    return Error(std::string("invalid scenario: ") + e.what());
  }
  // This is set only after every section has parsed, and it keeps the sections parsed above as
  // well.
  s.extra = doc;
  return s;
}

// Read and parse failures each name the path; errors from ParseScenario are passed through
// unchanged.
Result<Scenario> LoadScenario(const std::string& path) {
  auto text = olvaris::utils::fs::ReadFile(path);
  if (!text) return Error("cannot read scenario file " + path);
  auto doc = olvaris::utils::json::Parse(*text);
  if (!doc.ok()) return Error("scenario file " + path + ": " + doc.error().message());
  return ParseScenario(*doc);
}

}  // namespace stavelinsim
