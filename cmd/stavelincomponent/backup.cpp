#include "cmd/stavelincomponent/backup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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
#include "internal/utils/strings.h"

namespace olvaris::stavelincomponent {

namespace fs = std::filesystem;
using utils::Error;
using utils::json::Json;

namespace {

constexpr const char* kMessageId = "startDatabaseBackupRequest";

struct databaseBackupStatusEvent {
  std::string JobId;
  std::string State;
  std::string Status;
  std::string Message;
};

utils::Result<databaseBackupStatusEvent> decodeStatusEvent(const std::string& payload) {
  auto parsed = utils::json::Parse(payload);
  if (!parsed) return parsed.error();
  databaseBackupStatusEvent ev;
  try {
    utils::json::ObjectReader r(*parsed, "databaseBackupStatusEvent");
    r.String("jobId", ev.JobId);
    r.String("state", ev.State);
    r.String("status", ev.Status);
    r.String("message", ev.Message);
  } catch (const utils::json::DecodeError& e) {
    return Error(e.what());
  }
  return ev;
}

std::string removeHyphens(std::string s) {
  std::erase(s, '-');
  return s;
}

}  // namespace

namespace detail {

Error backup(const BackupOptions& options) {
  const char* value = std::getenv(kBackupPathEnv);
  const std::string folder = value != nullptr ? value : "";
  if (folder.empty()) return Error("environment variable " + utils::QuoteGo(kBackupPathEnv) + " not set");
  // The server and the copies read the folder against working folders of
  // their own: only an absolute, existing folder is the same place for both.
  if (folder[0] != '/') return Error("backup folder " + utils::QuoteGo(folder) + " is not an absolute path");
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0)
    return Error::Wrap("backup folder " + utils::QuoteGo(folder), utils::fs::ErrnoError("stat", folder, errno));
  if (!S_ISDIR(st.st_mode)) return Error("backup folder " + utils::QuoteGo(folder) + " is not a folder");
  log::Info("starting backup");
  if (Error err = backupDb(folder, options)) return err;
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
  nats::Client& client = options.natsSetup();
  log::Info("waiting for NATS connection...");
  if (!client.WaitConnected(options.connectWait)) return Error("timeout waiting for NATS connection");
  log::Info("NATS connected");
  const std::string jobId = utils::NewUuidV4();

  auto sub = client.Subscribe(kBackupEventsSubject);
  if (sub.error) {
    log::Error("failed to subscribe to backup events", sub.error);
    return sub.error;
  }
  // Registered before the request goes out, so the job's first event is
  // heard; buffered, so none is missed while the previous one is handled.
  auto listener = sub.broadcaster->Listen(options.eventBuffer);
  struct Unlisten {
    nats::PublicationBroadcaster& hub;
    const nats::PublicationBroadcaster::Listener& l;
    ~Unlisten() { hub.Forget(l); }
  } unlisten{*sub.broadcaster, listener};

  Json request = Json::object();
  request["componentId"] = stavelin::kPluginId;
  request["name"] = std::string(db::DatabaseName);
  request["destinationFolder"] = folder;
  request["excludeSchemaPattern"] = nullptr;
  request["excludeTablePattern"] = nullptr;
  request["jobId"] = jobId;
  const std::string body = utils::json::Write(request);

  auto reply = client.Request(kBackupSubject, body, removeHyphens(jobId), "1.0.0",
                              std::string(stavelin::kPluginId) + ":" + kMessageId, nats::HeaderV2{"2.0.0", kMessageId});
  if (!reply) {
    log::Error("failed to send backup request", reply.error());
    return reply.error();
  }

  stavelin::ReplyStatusV1 status;
  auto parsed = utils::json::Parse(reply->Message);
  if (!parsed) {
    log::Error("failed to unmarshal backup response", parsed.error());
    return parsed.error();
  }
  try {
    // startDatabaseBackupReplyV1: outputFileName is not used.
    utils::json::ObjectReader r(*parsed, "startDatabaseBackupReplyV1");
    std::string outputFileName;
    r.String("outputFileName", outputFileName);
    if (const Json* s = r.Object("replyStatus")) stavelin::FromJson(*s, status);
  } catch (const utils::json::DecodeError& e) {
    const Error err(e.what());
    log::Error("failed to unmarshal backup response", err);
    return err;
  }
  if (status.StatusCode != 0)
    return Error("backup service error (code " + std::to_string(status.StatusCode) + "): " + status.StatusMessage);

  // Every publication on the subject, whoever's job it is, restarts the wait.
  nats::Publication pub;
  for (;;) {
    const auto got = listener->ReceiveFor(pub, options.statusWait);
    if (got != utils::RecvStatus::Value) return Error("timeout waiting for backup status event");
    auto ev = decodeStatusEvent(pub.Message);
    if (!ev) {
      log::Error("failed to unmarshal status event", ev.error());
      continue;
    }
    if (ev->JobId != jobId) continue;
    log::Info("backup status event received", "state", ev->State, "status", ev->Status, "message", ev->Message);
    if (ev->Status == "Ok") {
      log::Info("database backup completed successfully");
      return {};
    }
    if (ev->Status == "Error") return Error("database backup failed: " + ev->Message);
    if (ev->Status == "Cancelled") return Error("database backup was canceled: " + ev->Message);
  }
}

Error copyFileToBackup(const std::string& source, const std::string& folder) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    log::Info("source file doesn't exist", "path", source);
    return {};
  }
  auto content = utils::fs::ReadFile(source);
  if (!content) return Error::Wrap("failed to read file " + source, content.error());
  const std::string dest = (fs::path(folder) / fs::path(source).filename()).string();
  // The copies hold the share password: readable by the owner only, also
  // where an older copy was not.
  if (auto e = utils::fs::ReplaceFile(dest, *content, 0600)) return Error::Wrap("failed to write file " + dest, e);
  log::Info("copied file to backup", "src", source, "dest", dest);
  return {};
}

}  // namespace detail

Error backup() { return detail::backup(detail::BackupOptions{}); }

}  // namespace olvaris::stavelincomponent
