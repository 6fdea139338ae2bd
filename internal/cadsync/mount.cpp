/*
 * Connects the network share behind the CAD folder and gives the local path to read it through.
 * The settings are one process-wide value behind a mutex, and ConnectShare copies them once per
 * call. It parses the UNC path, reuses a mount already listed in the mount table, and otherwise
 * mounts the share under the mount root. Finally it appends the path's remaining parts to the
 * mount point.
 */
#include "internal/cadsync/mount.h"

#include <mutex>

#include "internal/env/env.h"
#include "internal/log/log.h"
#include "internal/platform/share/share.h"
#include "internal/utils/encoding.h"

namespace olvaris::cadsync {

namespace share = platform::share;

namespace {

// Guards gSettings. Readers take a copy, so a concurrent SetShareSettings never changes the
// settings in the middle of a connect.
std::mutex gSettingsMu;
ShareSettings gSettings;

}  // namespace

void SetShareSettings(const ShareSettings& s) {
  std::lock_guard lk(gSettingsMu);
  gSettings = s;
}

ShareSettings CurrentShareSettings() {
  std::lock_guard lk(gSettingsMu);
  return gSettings;
}

utils::Result<std::string> ConnectShare(const std::string& path, const std::string& userName,
                                        const std::string& password) {
  const ShareSettings s = CurrentShareSettings();
  auto unc = share::ParseUncPath(path);
  if (!unc.ok()) return unc.error();

  std::vector<share::Connected> listed;
  auto l = share::ListConnected(s.mountinfoPath);
  // A mount table that cannot be read is only logged; the share is then mounted afresh instead of
  // the call failing.
  if (l.ok()) {
    listed = std::move(*l);
  } else {
    log::Error("failed to list mapped network drives", l.error());
  }
  if (std::string local = share::LocalPathFor(listed, *unc); !local.empty()) {
    log::Info("network drive already mapped: " + path);
    return local;
  }

  log::Info("Mounting path: " + path);
  const std::string root = s.mountRoot.empty() ? env::StavelinComponentDataPath() + "/shares" : s.mountRoot;
  const std::string mountPoint = share::MountPointFor(root, *unc);
  share::ConnectOptions opts;
  opts.mountProgram = s.mountProgram;
  opts.timeout = s.timeout;
  opts.credentialsDir = s.credentialsDir;
  auto out = share::Connect(*unc, mountPoint, userName, password, opts);
  // A time-out is checked first so it gets its own log line; both branches return the connect
  // error.
  if (out.timedOut) {
    log::Error("Mount timed out:", out.error);
    return out.error;
  }
  if (out.error) {
    log::Error("Error mounting network share:", out.error);
    return out.error;
  }
  log::Info("Mounted share: " + path);
  std::string local = mountPoint;
  // The parts of the UNC path below the share are appended. For example, rest {"cad","in"} gives
  // mountPoint/cad/in.
  for (const auto& r : unc->rest) local += "/" + r;
  return local;
}

utils::Error Mount(const std::string& path, const std::string& userName, const std::string& password) {
  auto r = ConnectShare(path, userName, password);
  return r.ok() ? utils::Error() : r.error();
}

// Passes on utils::Base64Decode's result unchanged, including any error.
utils::Result<std::string> DeobfuscatePassword(const std::string& stored) { return utils::Base64Decode(stored); }

}  // namespace olvaris::cadsync
