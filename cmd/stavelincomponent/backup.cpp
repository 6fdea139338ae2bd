/*
 * Runs the backup command in three steps. First it checks the folder named by
 * STAVELIN_BACKUP_PATH. Then it asks the Stavelin server over NATS to back up the component's
 * database into that folder. Finally it copies the CAD settings file and the snapshot settings
 * file beside the dump. The database step subscribes to the events subject before sending its
 * request, checks the reply's status code, and then waits for a status event carrying its own job
 * id. Each step returns an Error and the first failure ends the command, so the files are copied
 * only after the server reports Ok.
 */
#include "cmd/stavelincomponent/backup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "cmd/stavelincomponent/detail/backup.h"
#include "internal/cad/config.h"
#include "internal/db/client.h"
#include "internal/env/env.h"
#include "internal/log/log.h"
#include "internal/snapshots/config.h"
#include "internal/stavelin/nats_records.h"
#include "internal/stavelin/records.h"
#include "internal/utils/encoding.h"
#include "internal/utils/fs.h"
#include "internal/utils/json.h"
#include "internal/utils/json_fields.h"
#include "internal/utils/strings.h"

namespace olvaris::stavelincomponent {

namespace fs = std::filesystem;
using utils::Error;

namespace {

constexpr const char* kMessageId = "startDatabaseBackupRequest";

using utils::json::Fields;
using utils::json::Member;

// Written through kRequestFields, so the JSON members follow the order listed there; this command
// never sets the two patterns, so they go out as null.
struct startDatabaseBackupRequestV1 {
  std::string componentId;
  std::string Name;
  std::string destinationFolder;
  std::optional<std::string> excludeSchemaPattern;  // none: every schema
  std::optional<std::string> excludeTablePattern;   // none: every table
  std::string jobId;
};

struct startDatabaseBackupReplyV1 {
  std::string outputFileName;  // not used
  stavelin::ReplyStatusV1 ReplyStatus;
};

struct databaseBackupStatusEvent {
  std::string jobId;
  std::string state;
  std::string status;
  std::string Message;
};

// Each Member pairs a JSON name with a struct field; reading and writing both go through these
// tables, and a written body keeps the listed order.
constexpr Fields kRequestFields{"startDatabaseBackupRequestV1",
                                Member("componentId", &startDatabaseBackupRequestV1::componentId),
                                Member("name", &startDatabaseBackupRequestV1::Name),
                                Member("destinationFolder", &startDatabaseBackupRequestV1::destinationFolder),
                                Member("excludeSchemaPattern", &startDatabaseBackupRequestV1::excludeSchemaPattern),
                                Member("excludeTablePattern", &startDatabaseBackupRequestV1::excludeTablePattern),
                                Member("jobId", &startDatabaseBackupRequestV1::jobId)};
constexpr Fields kReplyFields{"startDatabaseBackupReplyV1",
                              Member("outputFileName", &startDatabaseBackupReplyV1::outputFileName),
                              Member("replyStatus", &startDatabaseBackupReplyV1::ReplyStatus)};
constexpr Fields kStatusEventFields{"databaseBackupStatusEvent", Member("jobId", &databaseBackupStatusEvent::jobId),
                                    Member("state", &databaseBackupStatusEvent::state),
                                    Member("status", &databaseBackupStatusEvent::status),
                                    Member("message", &databaseBackupStatusEvent::Message)};

// The record of `fields` read from JSON text.
template <class T, class F>
utils::Result<T> Decode(const std::string& text, const F& fields) {
  T out;
  if (Error err = fields.ReadText(text, out)) return err;
  return out;
}

// A canonical 36-character UUID loses its four hyphens and becomes the 32-character correlation
// id.
std::string RemoveHyphens(std::string s) {
  std::erase(s, '-');
  return s;
}

}  // namespace

namespace detail {

Error backup(const BackupOptions& options) {
  const char* value = std::getenv(kBackupPathEnv);
  // An unset variable and an empty one are treated alike: both give the same "not set" error
  // before any NATS connection is made.
  const std::string folder = value != nullptr ? value : "";
  if (folder.empty()) return Error("environment variable " + utils::QuoteGo(kBackupPathEnv) + " not set");
  // The server and the copies read the folder against working folders of
  // their own.
  if (Error err = utils::fs::CheckAbsoluteFolder("backup folder", folder)) return err;
  log::Info("starting backup");
  if (Error err = backupDb(folder, options)) return err;
  // The CAD settings are copied before the snapshot settings; a missing source is skipped inside
  // copyFileToBackup, but any other copy failure stops the loop and the command.
  for (const std::string& source :
       {cad::ConfigFilePath(env::StavelinComponentDataPath()), snapshots::ConfigFilePath()}) {
    if (Error err = copyFileToBackup(source, folder)) {
      log::Error("failed to copy backup file", err);
      return err;
    }
  }
  return {};
}

Error backupDb(const std::string& folder, const BackupOptions& options) {
  log::Info("backing up database...");
  // The client is set up only here, after the folder checks, so a refused folder never opens a
  // connection.
  nats::Client& client = options.natsSetup();
  log::Info("waiting for NATS connection...");
  if (!client.WaitConnected(options.connectWait)) return Error("timeout waiting for NATS connection");
  log::Info("NATS connected");
  // The job id goes into the request body and, without hyphens, becomes the correlation id; it is
  // the only way to tell this job's events from others on the shared subject.
  const std::string jobId = utils::NewUuidV4();

  auto sub = client.Subscribe(kBackupEventsSubject);
  if (sub.error) {
    log::Error("failed to subscribe to backup events", sub.error);
    return sub.error;
  }
  // Registered before the request goes out, so the job's first event is
  // heard; buffered, so none is missed while the previous one is handled.
  auto listener = sub.broadcaster->Listen(options.eventBuffer);
  // Declared after the listener, so its destructor runs first and unregisters the listener on
  // every return path, including the timeouts and errors below.
  struct Unlisten {
    nats::PublicationBroadcaster& hub;
    const nats::PublicationBroadcaster::Listener& l;
    ~Unlisten() { hub.Forget(l); }
  } unlisten{*sub.broadcaster, listener};

  startDatabaseBackupRequestV1 request;
  request.componentId = stavelin::kPluginId;
  request.Name = db::DatabaseName;
  request.destinationFolder = folder;
  request.jobId = jobId;
  const std::string body = utils::json::Write(kRequestFields.Write(request));

  // Sends the hyphen-less job id as correlation id, message version 1.0.0, the plugin id and
  // message id joined by a colon as application instance id, and version 2 headers.
  auto reply = client.Request(kBackupSubject, body, RemoveHyphens(jobId), "1.0.0",
                              std::string(stavelin::kPluginId) + ":" + kMessageId, nats::HeaderV2{"2.0.0", kMessageId});
  if (!reply) {
    log::Error("failed to send backup request", reply.error());
    return reply.error();
  }

  auto decoded = Decode<startDatabaseBackupReplyV1>(reply->Message, kReplyFields);
  if (!decoded) {
    log::Error("failed to unmarshal backup response", decoded.error());
    return decoded.error();
  }
  const stavelin::ReplyStatusV1& status = decoded->ReplyStatus;
  // A non-zero code ends the command before any event is awaited; for example, code 3 with message
  // busy gives "backup service error (code 3): busy".
  if (status.StatusCode != 0)
    return Error("backup service error (code " + std::to_string(status.StatusCode) + "): " + status.StatusMessage);

  // Every publication on the subject, whoever's job it is, restarts the wait.
  nats::Publication pub;
  for (;;) {
    // Each call waits up to statusWait for the next publication; Value means one arrived, and any
    // other status ends the command as a timeout.
    const auto got = listener->ReceiveFor(pub, options.statusWait);
    if (got != utils::RecvStatus::Value) return Error("timeout waiting for backup status event");
    auto ev = Decode<databaseBackupStatusEvent>(pub.Message, kStatusEventFields);
    if (!ev) {
      log::Error("failed to unmarshal status event", ev.error());
      // An undecodable event is logged and skipped, and the next receive starts a fresh wait.
      continue;
    }
    if (ev->jobId != jobId) continue;
    log::Info("backup status event received", "state", ev->state, "status", ev->status, "message", ev->Message);
    // Statuses other than Ok, Error and Cancelled, such as Running, fall through and the loop
    // keeps waiting.
    if (ev->status == "Ok") {
      log::Info("database backup completed successfully");
      return {};
    }
    if (ev->status == "Error") return Error("database backup failed: " + ev->Message);
    if (ev->status == "Cancelled") return Error("database backup was canceled: " + ev->Message);
  }
}

Error copyFileToBackup(const std::string& source, const std::string& folder) {
  struct stat st {};
  // Any stat failure, not only a missing file, is logged as a missing source and counted as
  // success.
  if (::stat(source.c_str(), &st) != 0) {
    log::Info("source file doesn't exist", "path", source);
    return {};
  }
  auto content = utils::fs::ReadFile(source);
  if (!content) return Error::Wrap("failed to read file " + source, content.error());
  // The copy keeps the source's file name; for example, <data>/CAD.json goes to <folder>/CAD.json.
  const std::string dest = (fs::path(folder) / fs::path(source).filename()).string();
  // The copies hold the share password: readable by the owner only, also
  // where an older copy was not.
  if (auto e = utils::fs::ReplaceFile(dest, *content, 0600)) return Error::Wrap("failed to write file " + dest, e);
  log::Info("copied file to backup", "src", source, "dest", dest);
  return {};
}

}  // namespace detail

// The defaults give a 30 s connection wait, a 60 s status wait, a 256-event buffer and the
// process's own NATS client.
Error backup() { return detail::backup(detail::BackupOptions{}); }

}  // namespace olvaris::stavelincomponent
