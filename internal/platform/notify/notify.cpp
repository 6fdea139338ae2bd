/*
 * Turns folder changes into a stream of Message values read from one channel. Create makes an
 * inotify descriptor (none in Poll mode) and an eventfd, then starts one reader task running Run.
 * Add registers a folder with inotify, with scanning, or with both, and writes to the eventfd so
 * Run recomputes its wait. Run waits in poll() on the eventfd and the inotify descriptor, with a
 * timeout only while some folder is scanned. It then drains inotify events through ReadInotify and
 * runs ScanAll when a scan is due. watches_, polled_ and closed_ are shared between callers and
 * the reader under mu_. Close stops the reader before it closes the descriptors.
 */
#include "internal/platform/notify/notify.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "internal/log/log.h"
#include "internal/utils/fs.h"

namespace olvaris::platform::notify {

namespace {

// An empty folder gives the bare name; a trailing slash is not doubled, so "/a/" and "x" give
// "/a/x".
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The self events report the watched folder itself being deleted or moved away.
constexpr std::uint32_t kMask =
    IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// Several inotify bits can map to one flag. IN_MOVED_TO counts as kCreate and IN_MOVE_SELF as
// kRename, while bits outside these five groups give 0.
std::uint32_t OpsOf(std::uint32_t mask) {
  std::uint32_t ops = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) ops |= kCreate;
  if (mask & IN_MODIFY) ops |= kWrite;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) ops |= kRemove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) ops |= kRename;
  if (mask & IN_ATTRIB) ops |= kChmod;
  return ops;
}

Message ErrorMessage(utils::Error e) {
  Message m;
  m.kind = Message::Error;
  m.error = std::move(e);
  return m;
}

Message EventMessage(Event e) {
  Message m;
  m.kind = Message::Event;
  m.event = std::move(e);
  return m;
}

Message WakeMessage() {
  Message m;
  m.kind = Message::Wake;
  return m;
}

}  // namespace

bool IsNetworkFileSystemType(std::int64_t fsType) {
  // statfs magic numbers (linux/magic.h and the file systems' own headers).
  static const std::set<std::uint32_t> kNetwork = {
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2/SMB3
      0x517B,      // SMB (old smbfs)
      0x6969,      // NFS
      0x5346414F,  // AFS (OpenAFS)
      0x6B414653,  // kAFS
      0x01021997,  // 9P (v9fs)
      0x00C36400,  // Ceph
      0x65735546,  // FUSE (sshfs, rclone, ...)
      0x73757245,  // Coda
      0x564C,      // NCP
      0x47504653,  // GPFS
      0x0BD00BD0,  // Lustre
      0x013111A8,  // IBRIX
      0x19830326,  // FhGFS / BeeGFS
      0x6E667364,  // NFSD (exported view)
  };
  // The cast keeps the low 32 bits, so a magic number that arrives sign-extended in the wider
  // argument still matches its table entry.
  return kNetwork.count(static_cast<std::uint32_t>(fsType)) > 0;
}

utils::Result<bool> IsOnNetworkFileSystem(const std::string& path) {
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0) return utils::fs::ErrnoError("statfs " + path, errno);
  return IsNetworkFileSystemType(static_cast<std::int64_t>(st.f_type));
}

utils::Result<std::unique_ptr<Notifier>> Notifier::Create(Options options) {
  // In Poll mode `ifd` stays -1, and Run then waits on the eventfd alone.
  int ifd = -1;
  if (options.mode != Mode::Poll) {
    ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ifd < 0) return utils::fs::ErrnoError("inotify_init1", errno);
  }
  const int wfd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wfd < 0) {
    const int err = errno;
    if (ifd >= 0) ::close(ifd);
    return utils::fs::ErrnoError("eventfd", err);
  }
  // The reader captures a raw pointer. That works because Close, also reached from the destructor,
  // waits for the task before the notifier goes.
  std::unique_ptr<Notifier> n(new Notifier(options, ifd, wfd));
  n->tasks_.Go([p = n.get()](std::stop_token) { p->Run(); });
  return n;
}

Notifier::Notifier(Options options, int inotifyFd, int wakeFd)
    : options_(options),
      inotifyFd_(inotifyFd),
      wakeFd_(wakeFd),
      messages_(std::make_shared<utils::Channel<Message>>(options.bufferSize == 0 ? 1 : options.bufferSize)) {}

Notifier::~Notifier() {
  // An owner that cares about a failed close calls Close itself first.
  (void)Close();
}

utils::Error Notifier::Add(const std::string& folder) {
  struct stat st {};
  // stat follows links, so a link to a folder is accepted; a missing path or a non-folder is
  // refused.
  if (::stat(folder.c_str(), &st) != 0) return utils::fs::ErrnoError("watch " + folder, errno);
  if (!S_ISDIR(st.st_mode)) return utils::Error("watch " + folder + ": not a directory");

  bool poll = options_.mode == Mode::Poll;
  if (options_.mode == Mode::Auto) {
    auto net = IsOnNetworkFileSystem(folder);
    if (!net.ok()) return net.error();
    if (*net) {
      poll = true;
      log::Info("folder is on a network file system, scanning it for changes as well", "path", folder, "intervalMs",
                static_cast<std::int64_t>(options_.pollInterval.count()));
    }
  }

  if (inotifyFd_ >= 0) {
    // The watch descriptor is recorded so ReadInotify can turn an event back into the folder path.
    const int wd = ::inotify_add_watch(inotifyFd_, folder.c_str(), kMask | IN_ONLYDIR);
    if (wd < 0) {
      // Some network file systems refuse inotify; scanning alone serves there.
      if (!poll) return utils::fs::ErrnoError("inotify_add_watch " + folder, errno);
      log::Info("folder cannot be watched by inotify, scanning only", "path", folder, "reason",
                utils::fs::ErrnoText(errno));
    } else {
      std::lock_guard lk(mu_);
      watches_[wd] = folder;
    }
  }
  if (poll) {
    auto p = std::make_unique<Polled>();
    p->folder = folder;
    // The baseline fills the snapshot without reporting, so files already present never show up as
    // created.
    Scan(*p, false);  // the baseline: what exists now is no change
    std::lock_guard lk(mu_);
    polled_.push_back(std::move(p));
  }
  // The reader recomputes its wait time.
  const std::uint64_t one = 1;
  // Without this write, a reader that was waiting with no timeout (no folder scanned yet) would
  // not start the scan schedule for a newly added folder.
  [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
  return {};
}

bool Notifier::IsPolled(const std::string& folder) const {
  std::lock_guard lk(mu_);
  for (const auto& p : polled_)
    if (p->folder == folder) return true;
  return false;
}

// Goes through the channel rather than the eventfd, so it reaches the consumer of Messages, not
// the reader task.
void Notifier::Wake() { messages_->TrySend(WakeMessage()); }

utils::Error Notifier::Close() {
  {
    std::lock_guard lk(mu_);
    // Only the first call gets past here; later calls return an empty error.
    if (closed_) return {};
    closed_ = true;
  }
  // A reader blocked on a full stream is released by the close; one waiting
  // in poll() by the wake descriptor.
  messages_->Close();
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
  // The descriptors are closed only after the reader has ended, so Run and ReadInotify never use a
  // closed or reused number.
  tasks_.Wait();
  utils::Error err;
  if (inotifyFd_ >= 0 && ::close(inotifyFd_) != 0) err = utils::fs::ErrnoError("close inotify", errno);
  inotifyFd_ = -1;
  ::close(wakeFd_);
  wakeFd_ = -1;
  return err;
}

void Notifier::Emit(Message m) { messages_->Send(std::move(m)); }

void Notifier::Run() {
  // The first scan is due one interval after start, since Add already took each folder's baseline.
  auto nextScan = std::chrono::steady_clock::now() + options_.pollInterval;
  for (;;) {
    bool polling = false;
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      polling = !polled_.empty();
    }
    int timeoutMs = -1;
    if (polling) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextScan - std::chrono::steady_clock::now());
      // For example, with a 50 ms interval and 20 ms already gone since the last scan, poll waits
      // 30 ms. An overdue scan gives 0, and with no scanned folder the wait is -1, meaning no
      // limit.
      timeoutMs = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
    // With no inotify descriptor only the eventfd is passed, so the -1 entry is never polled.
    const int nfds = inotifyFd_ >= 0 ? 2 : 1;
    const int r = ::poll(fds, nfds, timeoutMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      Emit(ErrorMessage(utils::fs::ErrnoError("poll", errno)));
      return;
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t v = 0;
      // Reading the eventfd resets its counter, so one wake-up does not keep poll returning at
      // once.
      [[maybe_unused]] auto n = ::read(wakeFd_, &v, sizeof v);
    }
    {
      std::lock_guard lk(mu_);
      // Checked again after waking, so nothing is read or scanned once Close has begun.
      if (closed_) return;
    }
    if (nfds == 2 && (fds[1].revents & POLLIN)) ReadInotify();
    if (polling && std::chrono::steady_clock::now() >= nextScan) {
      ScanAll();
      // The next scan is counted from the end of this one, so a slow scan cannot make scans run
      // back to back.
      nextScan = std::chrono::steady_clock::now() + options_.pollInterval;
    }
  }
}

void Notifier::ReadInotify() {
  // The descriptor is non-blocking, so the loop reads until EAGAIN and empties the queue on each
  // wake.
  alignas(struct inotify_event) char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(inotifyFd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) Emit(ErrorMessage(utils::fs::ErrnoError("read inotify", errno)));
      return;
    }
    if (n == 0) return;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
      // Each record is the fixed header followed by `len` bytes of padded name, so the offset
      // moves past both.
      off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      // The overflow record carries no watch of ours, so it is handled before the lookup.
      if (ev->mask & IN_Q_OVERFLOW) {
        Emit(ErrorMessage(utils::Error("inotify event queue overflowed, changes may have been missed")));
        continue;
      }
      std::string folder;
      {
        std::lock_guard lk(mu_);
        auto it = watches_.find(ev->wd);
        if (it == watches_.end()) continue;
        folder = it->second;
        // IN_IGNORED follows the removal of a watch (for example after its folder is deleted); the
        // stale mapping is dropped.
        if (ev->mask & IN_IGNORED) {
          watches_.erase(it);
          continue;
        }
      }
      const std::string name = ev->len > 0 ? std::string(ev->name) : std::string();
      const std::uint32_t ops = OpsOf(ev->mask);
      if (ops == 0) continue;
      Event e{name.empty() ? folder : Join(folder, name), ops};
      // An empty name means the event concerns the watched folder itself. Its deletion or move is
      // reported as an error before the event.
      if (name.empty() && (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
        Emit(ErrorMessage(utils::Error("watched folder " + folder + " was removed or moved")));
      }
      Emit(EventMessage(std::move(e)));
    }
  }
}

void Notifier::ScanAll() {
  std::vector<Polled*> list;
  {
    std::lock_guard lk(mu_);
    // Raw pointers are copied under the lock and scanned without it. They stay valid because
    // polled_ only grows.
    for (auto& p : polled_) list.push_back(p.get());
  }
  for (auto* p : list) Scan(*p, true);
}

void Notifier::Scan(Polled& p, bool report) {
  DIR* dir = ::opendir(p.folder.c_str());
  if (dir == nullptr) {
    const int err = errno;
    // `failing` limits this to one error per stretch of failures. The baseline scan from Add never
    // reports, but it still marks the folder as failing.
    if (report && !p.failing) Emit(ErrorMessage(utils::fs::ErrnoError("scan " + p.folder, err)));
    p.failing = true;
    return;
  }
  if (p.failing && report) log::Info("folder can be scanned again", "path", p.folder);
  p.failing = false;
  std::map<std::string, Snapshot> now;
  while (dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Flags 0 follow links, so a link counts through its target and a dangling link is skipped.
    if (::fstatat(::dirfd(dir), d->d_name, &st, 0) != 0) continue;  // gone meanwhile, or a dangling link
    if (S_ISDIR(st.st_mode)) continue;
    // The modification time is packed into nanoseconds; for example, 2 s and 5 ns give 2000000005.
    now[name] = Snapshot{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                         static_cast<std::int64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino)};
  }
  ::closedir(dir);
  if (report) {
    for (const auto& [name, snap] : now) {
      auto old = p.files.find(name);
      // A new name, or the same name on a different inode (a file replaced under that name), is
      // reported as created; a changed time or size is reported as written.
      if (old == p.files.end() || old->second.inode != snap.inode) {
        Emit(EventMessage(Event{Join(p.folder, name), kCreate}));
      } else if (old->second.mtimeNs != snap.mtimeNs || old->second.size != snap.size) {
        Emit(EventMessage(Event{Join(p.folder, name), kWrite}));
      }
    }
    for (const auto& [name, snap] : p.files)
      if (!now.count(name)) Emit(EventMessage(Event{Join(p.folder, name), kRemove}));
  }
  p.files = std::move(now);
}

}  // namespace olvaris::platform::notify
