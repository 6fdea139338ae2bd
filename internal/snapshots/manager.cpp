#include "internal/snapshots/manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "internal/log/log.h"
#include "internal/snapshots/config.h"
#include "internal/snapshots/detail/export.h"
#include "internal/utils/encoding.h"
#include "internal/utils/fs.h"

namespace olvaris::snapshots {

Manager::Manager(stavelinClient* stavelin, std::chrono::nanoseconds pollInterval, utils::Clock& clock)
    : stavelin_(stavelin), pollInterval_(pollInterval), clock_(clock) {
  if (!stavelin_) throw utils::Exception("snapshot manager needs a video management client");
  if (pollInterval_ <= std::chrono::nanoseconds::zero()) throw utils::Exception("poll interval must be positive");
}

Manager::~Manager() { Stop(); }

std::unique_ptr<Manager> NewManager(stavelinClient* stavelin, std::chrono::nanoseconds pollInterval,
                                    utils::Clock& clock) {
  return std::make_unique<Manager>(stavelin, pollInterval, clock);
}

void Manager::Start() {
  std::lock_guard lk(mu_);
  StartLocked();
}

void Manager::Stop() {
  std::lock_guard lk(mu_);
  StopLocked();
}

void Manager::Toggle() {
  // The settings are read under the manager's lock, so the last Toggle to
  // run always follows the latest settings.
  std::lock_guard lk(mu_);
  if (CurrentConfig().IsEnabled) {
    StartLocked();
  } else {
    StopLocked();
  }
}

void Manager::StartLocked() {
  if (running_) return;
  auto cfg = CurrentConfig();
  if (!cfg.IsEnabled || cfg.Path.empty()) return;

  running_ = true;
  tasks_.Go([this](std::stop_token stop) { Poll(std::move(stop)); });
}

void Manager::StopLocked() {
  if (!running_) return;
  // The task takes the signal only between runs, so this waits for a run in
  // progress to finish.
  tasks_.Stop();
  running_ = false;
}

void Manager::Poll(std::stop_token stop) {
  const auto start = clock_.Now();
  save();
  // Runs start on the fixed grid start + k*interval. Ticks that fall within
  // a long run collapse into one run that begins right after it.
  std::int64_t tick = 0;
  for (;;) {
    const auto due = start + (tick + 1) * pollInterval_;
    if (!clock_.SleepUntil(stop, std::chrono::time_point_cast<utils::Clock::Duration>(due))) break;
    tick = (clock_.Now() - start) / pollInterval_;
    save();
  }
  sessionID_.clear();
}

void Manager::save() {
  auto result = SaveSnapshot();
  if (!result.error) return;
  log::Error("Failed to save snapshot", result.error);
  if (result.fromStavelin) sessionID_.clear();
}

Manager::RunError Manager::SaveSnapshot() {
  auto stavelinError = [](std::string_view context, const utils::Error& cause) {
    return RunError{utils::Error::Wrap(context, cause), true};
  };

  if (sessionID_.empty()) {
    auto session = stavelin_->GetEventsSession({kBookmarkEventType});
    if (!session.ok()) return stavelinError("failed to get events session", session.error());
    sessionID_ = *session;
  }

  auto events = stavelin_->GetEvents(sessionID_, kEventsTimeoutMs);
  if (!events.ok()) return stavelinError("failed to get events", events.error());
  if (events->empty()) return {};

  std::vector<RecordingSnapshotRequest> requests;
  requests.reserve(events->size());
  for (const auto& e : *events) requests.push_back({.CameraID = e.CameraID, .Time = e.StartTime});
  auto snapshots = stavelin_->GetRecordingSnapshots(requests);
  if (!snapshots.ok()) return stavelinError("failed to get snapshots", snapshots.error());

  // A later bookmark of the same camera wins.
  std::map<std::string, std::string> userNames;
  for (const auto& e : *events) userNames[e.CameraID] = e.UserName;

  return {detail::saveSnapshotsToDisk(*snapshots, userNames), false};
}

namespace detail {

std::string sanitizeUsername(std::string_view userName) {
  static constexpr std::string_view kForbidden = "<>:/\\|?*";
  std::string out;
  out.reserve(userName.size());
  for (std::size_t i = 0; i < userName.size(); ++i) {
    const auto c = static_cast<unsigned char>(userName[i]);
    if (kForbidden.find(static_cast<char>(c)) != std::string_view::npos) continue;
    if (c < 0x20 || c == 0x7f) continue;  // NUL and the other C0 controls, DEL
    // C1 controls U+0080..U+009F, written as C2 80..C2 9F.
    if (c == 0xc2 && i + 1 < userName.size()) {
      const auto next = static_cast<unsigned char>(userName[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string SnapshotFileName(const utils::Time& snapshotTime, std::string_view userName) {
  const auto f = snapshotTime.In(utils::LocalOffsetAt(snapshotTime.utc)).Local();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d", f.year, f.month, f.day, f.hour, f.minute,
                f.second);
  return std::string(stamp) + "_" + sanitizeUsername(userName) + ".jpg";
}

utils::Error writeImageToDisk(std::string_view imageData, const std::string& fileName) {
  auto bytes = utils::Base64Decode(imageData);
  if (!bytes.ok()) return utils::Error::Wrap("failed to decode base64 image", bytes.error());

  // The folder current at this moment; never fall back to the working folder.
  const auto folder = CurrentConfig().Path;
  if (folder.empty()) return utils::Error("failed to create image file: no export folder is set");
  const auto path = (std::filesystem::path(folder) / fileName).string();

  // The names are predictable and the folder may be writable by others: a
  // link or other non-regular file under the name is refused.
  constexpr auto kLower = utils::fs::Reason::LowerFirst;
  auto opened = utils::fs::OpenRegularForWrite(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, kLower);
  if (!opened) return utils::Error::Wrap("failed to create image file: open " + path, opened.error());
  const int fd = opened->Release();
  std::string_view rest = *bytes;
  utils::Error err;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = utils::Error::Wrap("failed to write image file", utils::fs::ErrnoError("write", path, errno, kLower));
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && !err)
    err = utils::Error::Wrap("failed to write image file", utils::fs::ErrnoError("close", path, errno, kLower));
  return err;
}

utils::Error saveSnapshotsToDisk(const std::vector<RecordingSnapshot>& snapshots,
                                 const std::map<std::string, std::string>& userNames) {
  std::string joined;
  for (const auto& s : snapshots) {
    auto user = userNames.find(s.CameraID);
    auto name = SnapshotFileName(s.Time, user == userNames.end() ? std::string_view() : user->second);
    if (auto err = writeImageToDisk(s.ImageData, name)) {
      if (!joined.empty()) joined += '\n';
      joined += err.message();
    }
  }
  if (joined.empty()) return {};
  return utils::Error(joined);
}

}  // namespace detail

}  // namespace olvaris::snapshots
