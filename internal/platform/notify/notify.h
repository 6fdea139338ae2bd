#pragma once
// Change notification for folders (not recursive), on inotify. A folder on a
// network file system gets no inotify events for writes made by other
// machines, so such a folder is also scanned for changed modification times
// at a short interval; both feed the one message stream.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/tasks/taskgroup.h"
#include "internal/utils/channel.h"
#include "internal/utils/error.h"

namespace olvaris::platform::notify {

// Operation flags of an event.
inline constexpr std::uint32_t kCreate = 1;  // created, or moved into the folder
inline constexpr std::uint32_t kWrite = 2;   // content modified
inline constexpr std::uint32_t kRemove = 4;
inline constexpr std::uint32_t kRename = 8;  // moved out of the folder (or renamed away)
inline constexpr std::uint32_t kChmod = 16;  // attributes changed

struct Event {
  std::string Name;  // the folder joined with the file's name
  std::uint32_t ops = 0;
  bool Has(std::uint32_t op) const { return (ops & op) != 0; }
};

// One item of the stream: an event, an error, or a wake-up asked for by
// Wake (which carries nothing).
struct Message {
  enum Kind { Event, Error, Wake };
  Kind kind = Event;
  notify::Event event;
  utils::Error error;
};

enum class Mode {
  Auto,     // inotify, plus scanning for folders on a network file system
  Inotify,  // inotify only
  Poll,     // scanning only
};

struct Options {
  Mode mode = Mode::Auto;
  std::chrono::milliseconds pollInterval{1000};
  std::size_t bufferSize = 4096;  // messages held before the reader waits
};

// Whether a statfs f_type names a network file system (CIFS/SMB, NFS, AFS,
// 9P, Ceph, FUSE-based mounts such as sshfs, and similar).
bool IsNetworkFileSystemType(std::int64_t fsType);
// statfs of the path and the test above.
utils::Result<bool> IsOnNetworkFileSystem(const std::string& path);

class Notifier {
 public:
  static utils::Result<std::unique_ptr<Notifier>> Create(Options options = {});
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Starts watching one folder. With Mode::kAuto a folder on a network file
  // system is scanned as well (logged once).
  utils::Error Add(const std::string& folder);
  // Whether Add chose scanning for this folder.
  bool IsPolled(const std::string& folder) const;

  // Every event and error; closed once the notifier is closed.
  utils::Channel<Message>& Messages() { return *messages_; }

  // Puts a wake-up message in the stream so a reader waiting on it can look
  // at other conditions; never waits.
  void Wake();

  // Stops the reader (without waiting for a file event) and releases the
  // inotify descriptor. Safe to call more than once; the first call's error
  // is returned, later calls give none.
  utils::Error Close();

 private:
  struct Snapshot {
    std::int64_t mtimeNs = 0;
    std::int64_t size = 0;
    std::uint64_t inode = 0;
  };
  struct Polled {
    std::string folder;
    std::map<std::string, Snapshot> files;
    bool failing = false;
  };

  Notifier(Options options, int inotifyFd, int wakeFd);
  void Run();
  void ReadInotify();
  void ScanAll();
  void Scan(Polled& p, bool report);
  void Emit(Message m);

  const Options options_;
  int inotifyFd_ = -1;
  int wakeFd_ = -1;
  std::shared_ptr<utils::Channel<Message>> messages_;

  mutable std::mutex mu_;
  std::map<int, std::string> watches_;           // watch descriptor -> folder
  std::vector<std::unique_ptr<Polled>> polled_;  // never shrinks: the reader keeps pointers
  bool closed_ = false;
  tasks::TaskGroup tasks_;  // last: the reader ends before the rest goes
};

}  // namespace olvaris::platform::notify
