/*
 * Appends log data to one file and, when a write would not fit under maxSize, renames that file to
 * a name carrying the rotation time, starts a new one and deletes the oldest old files beyond
 * maxBackups. All state sits in Impl behind one mutex that every public call takes. The first
 * WriteChecked opens the file through OpenExistingOrNew, and later overflows go through Rotate,
 * which is OpenNew followed by RemoveOld. The size field follows the bytes in the open file, and
 * dropped counts failed writes so that the next successful one is preceded by a warning line with
 * that count.
 */
#include "internal/log/rotating.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <vector>

#include "internal/log/detail/line.h"
#include "internal/utils/fs.h"

namespace olvaris::log {

namespace fs = std::filesystem;

struct RotatingWriter::Impl {
  RotatingOptions o;
  std::mutex mu;
  int fd = -1;
  // Bytes in the open file as this writer counts them: the file's length when opened for append, 0
  // for a new file, then raised by each piece written and lowered again when a partial write is
  // cut back.
  std::uint64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> lastBackup;  // keeps names in rotation order
  std::uint64_t dropped = 0;                                        // lines not written since the last one that was

  // Appends the data whole, or cuts what got written of it back off.
  utils::Error WriteWhole(std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
      // write may take less than asked, so the loop resumes from p until everything is in, adding
      // each piece to size as it lands.
      ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        // Interrupted by a signal before anything was written: the same range is tried again.
        if (errno == EINTR) continue;
        // errno is saved first because fstat and ftruncate below may change it, and the returned
        // error must carry the write's own cause.
        const int err = errno;
        const std::size_t written = data.size() - left;
        struct stat st {};
        // Example: 300 bytes asked and 120 written before the disk filled. A 5120-byte file is cut
        // to 5000 and size drops by 120. If fstat or ftruncate fails, the partial bytes stay and
        // size keeps counting them.
        if (written > 0 && ::fstat(fd, &st) == 0 && std::uint64_t(st.st_size) >= written &&
            ::ftruncate(fd, st.st_size - static_cast<off_t>(written)) == 0)
          size -= written;
        return utils::fs::ErrnoError("write", o.path, err);
      }
      p += n;
      left -= std::size_t(n);
      size += std::uint64_t(n);
    }
    return {};
  }

  fs::path Path() const { return fs::path(o.path); }
  std::string Stem() const { return Path().stem().string(); }
  std::string Ext() const { return Path().extension().string(); }

  static std::string Stamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // Example: 1.5 s past the epoch gives ms 1500, secs 1 and the suffix .500, so the stamp reads
    // 1970-01-01T00-00-01.500. Every field is zero-padded and the time is UTC.
    const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = std::time_t(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d-%02d-%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return buf;
  }

  fs::path BackupName(std::chrono::system_clock::time_point t) const {
    return Path().parent_path() / (Stem() + "-" + Stamp(t) + Ext());
  }

  void CloseFile() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  utils::Error OpenNew() {
    std::error_code ec;
    const fs::path dir = Path().parent_path();
    if (!dir.empty()) fs::create_directories(dir, ec);
    if (ec) return utils::Error("can't make directories for new logfile: " + ec.message());
    // A new file gets 0600, but when an old file is moved aside, the new one takes over that
    // file's permission bits.
    mode_t mode = 0600;
    struct stat st {};
    // lstat: a link planted under the name is moved aside like an old file,
    // never followed.
    if (::lstat(o.path.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
      // Two rotations within one millisecond would share a name; move the
      // stamp on rather than overwrite the older file.
      auto t = std::chrono::system_clock::now();
      // If now is not after the last backup's stamp (the same millisecond, or a clock that went
      // back), the stamp moves to one millisecond past it.
      if (lastBackup && t <= *lastBackup) t = *lastBackup + std::chrono::milliseconds(1);
      fs::path backup = BackupName(t);
      // A name that is still taken is stepped on by a millisecond, up to 1000 times. This covers a
      // now that falls in the same millisecond as the last stamp but just after it.
      for (int i = 0; i < 1000 && fs::exists(backup, ec); ++i) {
        t += std::chrono::milliseconds(1);
        backup = BackupName(t);
      }
      fs::rename(o.path, backup, ec);
      if (ec) return utils::Error("can't rename log file: " + ec.message());
      // Stored cut to whole milliseconds, the precision of the name, so the comparison above works
      // on what the names show.
      lastBackup = std::chrono::time_point_cast<std::chrono::milliseconds>(t);
    }
    auto opened = utils::fs::OpenRegularForWrite(o.path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, mode);
    if (!opened) return utils::Error::Wrap("can't open new logfile", opened.error());
    // On refusal fd stays -1, so the next write tries to open again.
    if (utils::Error e = CheckOwner(opened->fd)) return e;
    fd = opened->Release();
    size = 0;
    return {};
  }

  utils::Error CheckOwner(int f) const {
    struct stat st {};
    if (!o.ownFileOnly) return {};
    if (::fstat(f, &st) != 0) return utils::fs::ErrnoError("stat", o.path, errno);
    if (st.st_uid != ::geteuid()) return utils::Error("log file " + o.path + " belongs to another user");
    return {};
  }

  // Called on the first write. A missing name starts a new file, and an existing file that cannot
  // also take writeLen more bytes is rotated. Anything that cannot be opened for append is moved
  // aside by OpenNew.
  utils::Error OpenExistingOrNew(std::uint64_t writeLen) {
    struct stat st {};
    if (::lstat(o.path.c_str(), &st) != 0) return OpenNew();
    // Example with maxSize 10: a 9-byte file and a 1-byte write give 10 >= 10, so the file is
    // rotated before it is opened.
    if (std::uint64_t(st.st_size) + writeLen >= o.maxSize) return Rotate();
    auto opened = utils::fs::OpenRegularForWrite(o.path, O_WRONLY | O_APPEND, 0);
    if (!opened) return OpenNew();  // unusable old file (or not a file): start a new one
    if (utils::Error e = CheckOwner(opened->fd)) return e;
    fd = opened->Release();
    // size starts from the lstat result taken before the open.
    size = std::uint64_t(st.st_size);
    return {};
  }

  utils::Error Rotate() {
    CloseFile();
    if (auto e = OpenNew()) return e;
    // Old files are pruned only after the new file is open, so a failed open leaves all of them.
    RemoveOld();
    return {};
  }

  // Keeps the newest maxBackups old files, judged by the time in their names.
  void RemoveOld() {
    // A maxBackups of zero or less turns pruning off, and old files are kept without limit.
    if (o.maxBackups <= 0) return;
    const std::string prefix = Stem() + "-";
    const std::string ext = Ext();
    // A stamp of the epoch gives the fixed width the names use, 23 characters.
    const std::size_t stampLen = Stamp({}).size();
    std::vector<std::pair<std::string, fs::path>> old;
    std::error_code ec;
    // A bare file name has an empty parent, so the current directory is scanned.
    const fs::path dir = Path().parent_path().empty() ? fs::path(".") : Path().parent_path();
    for (const auto& de : fs::directory_iterator(dir, ec)) {
      if (!de.is_regular_file(ec)) continue;
      const std::string name = de.path().filename().string();
      // Only names made of exactly the stem, a dash, a well-shaped stamp and ext count as old
      // files, so other files in the folder are left alone.
      if (name.size() != prefix.size() + stampLen + ext.size()) continue;
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      if (name.compare(name.size() - ext.size(), ext.size(), ext) != 0) continue;
      const std::string stamp = name.substr(prefix.size(), stampLen);
      if (!ValidStamp(stamp)) continue;
      old.emplace_back(stamp, de.path());
    }
    if (old.size() <= std::size_t(o.maxBackups)) return;
    // Stamps are fixed-width and zero-padded, so a descending string sort puts the newest first.
    // Everything from index maxBackups on is removed; for example, maxBackups 10 with 11 files
    // removes the single oldest.
    std::sort(old.begin(), old.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = std::size_t(o.maxBackups); i < old.size(); ++i) fs::remove(old[i].second, ec);
  }

  static bool ValidStamp(const std::string& s) {
    // YYYY-MM-DDTHH-MM-SS.mmm
    static const char shape[] = "0000-00-00T00-00-00.000";
    if (s.size() != sizeof shape - 1) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (shape[i] == '0') {
        if (s[i] < '0' || s[i] > '9') return false;
      } else if (s[i] != shape[i]) {
        return false;
      }
    }
    return true;
  }
};

RotatingWriter::RotatingWriter(RotatingOptions o) : impl_(std::make_unique<Impl>()) { impl_->o = std::move(o); }

// The lock makes the close wait for any write in progress.
RotatingWriter::~RotatingWriter() {
  std::lock_guard lk(impl_->mu);
  impl_->CloseFile();
}

// A logger has nowhere to report its own failed write; callers that care use WriteChecked.
void RotatingWriter::Write(std::string_view line) { (void)WriteChecked(line); }

utils::Error RotatingWriter::WriteChecked(std::string_view data) {
  std::lock_guard lk(impl_->mu);
  Impl& m = *impl_;
  const std::uint64_t len = data.size();
  // A piece larger than a whole file could never fit, even after rotation, so it is refused
  // without counting as dropped.
  if (len > m.o.maxSize)
    return utils::Error("write length " + std::to_string(len) + " exceeds maximum file size " +
                        std::to_string(m.o.maxSize));
  // fd is -1 on first use and after a failed open or rotate, so each such write tries to open
  // again.
  if (m.fd < 0) {
    if (auto e = m.OpenExistingOrNew(len)) {
      ++m.dropped;
      return e;
    }
  }
  // Strictly greater, so a write that exactly fills the file goes in. Example with maxSize 10:
  // size 9 and len 1 writes; size 9 and len 2 rotates first.
  if (m.size + len > m.o.maxSize) {
    if (auto e = m.Rotate()) {
      ++m.dropped;
      return e;
    }
  }
  if (m.dropped > 0) {
    const std::string note =
        detail::FormatLine(kWarn, "log lines dropped", {"count", static_cast<std::int64_t>(m.dropped)});
    if (auto e = m.WriteWhole(note)) {
      // Only the data line is counted. The note is written again before the next attempt, with the
      // larger count.
      ++m.dropped;
      return e;
    }
    // Reset only once the note is in, so no count is lost.
    m.dropped = 0;
  }
  if (auto e = m.WriteWhole(data)) {
    ++m.dropped;
    return e;
  }
  return {};
}

void RotatingWriter::Flush() {
  std::lock_guard lk(impl_->mu);
  // Nothing is synced before the first open, and the result of fdatasync is ignored.
  if (impl_->fd >= 0) ::fdatasync(impl_->fd);
}

}  // namespace olvaris::log
