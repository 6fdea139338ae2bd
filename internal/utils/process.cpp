#include "internal/utils/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "internal/utils/fd.h"
#include "internal/utils/fs.h"

extern char** environ;

namespace olvaris::utils {

namespace {

bool IsExecutableFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The program path the way the shell would find it, resolved before fork so
// the child only calls async-signal-safe functions.
Result<std::string> LookPath(const std::string& name, const std::map<std::string, std::string>& extraEnv) {
  if (name.empty()) return Error("exec: no command");
  if (name.find('/') != std::string::npos) return name;
  std::string path;
  if (auto it = extraEnv.find("PATH"); it != extraEnv.end()) {
    path = it->second;
  } else if (const char* p = std::getenv("PATH")) {
    path = p;
  } else {
    path = "/usr/local/bin:/usr/bin:/bin";
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = end > start ? path.substr(start, end - start) : std::string(".");
    std::string cand;
    cand.reserve(dir.size() + 1 + name.size());
    cand.append(dir).append(1, '/').append(name);
    if (IsExecutableFile(cand)) return cand;
    start = end + 1;
  }
  return Error("exec: \"" + name + "\": executable file not found in $PATH");
}

// The child's environment: ours with extraEnv replacing or adding names.
std::vector<std::string> BuildEnv(const std::map<std::string, std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    const auto eq = kv.find('=');
    const std::string name(kv.substr(0, eq));
    if (extraEnv.count(name)) continue;
    env.emplace_back(kv);
  }
  for (const auto& [k, v] : extraEnv) env.push_back(k + "=" + v);
  return env;
}

std::vector<char*> CPtrs(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// In the child after fork: report errno on the error pipe and leave.
[[noreturn]] void ChildFail(int errFd) {
  int e = errno;
  ssize_t ignored = ::write(errFd, &e, sizeof e);
  (void)ignored;
  ::_exit(127);
}

// Nothing but 0, 1 and 2 reaches the program: descriptors the parent opened
// without close-on-exec (sockets of libraries, say) are not inherited.
void CloseOnExecFromThree() {
#ifdef CLOSE_RANGE_CLOEXEC
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  const long max = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (max > 0 && max < 65536 ? int(max) : 65536); ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

void ResetSignalsInChild() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
}

// Reads the exec error (if any) from the close-on-exec pipe: 0 means exec
// succeeded.
int ReadExecError(int fd) {
  int e = 0;
  ssize_t n;
  do {
    n = ::read(fd, &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  return n == sizeof e ? e : 0;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::int64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Blocks SIGPIPE on this thread while writing to a child's standard input,
// so a child that exits early gives EPIPE instead of ending us.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    timespec zero{0, 0};
    // Swallow a SIGPIPE raised by our own writes before unblocking.
    while (::sigtimedwait(&set, nullptr, &zero) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

}  // namespace

Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  if (argv.empty()) return Error("exec: no command");
  auto prog = LookPath(argv[0], opts.extraEnv);
  if (!prog) return Error("failed to start " + argv[0] + ": " + prog.error().message());

  std::vector<std::string> args = argv;
  std::vector<std::string> env = BuildEnv(opts.extraEnv);
  std::vector<char*> cargs = CPtrs(args);
  std::vector<char*> cenv = CPtrs(env);
  std::string progPath = *prog;

  int errPipe[2], outPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return fs::ErrnoError("failed to start " + argv[0], errno);
  Fd errR(errPipe[0]), errW(errPipe[1]);
  if (opts.captureOutput && ::pipe2(outPipe, O_CLOEXEC) != 0)
    return fs::ErrnoError("failed to start " + argv[0], errno);
  Fd outR(outPipe[0]), outW(outPipe[1]);
  const bool feedStdin = !opts.stdinData.empty();
  if (feedStdin && ::pipe2(inPipe, O_CLOEXEC) != 0) return fs::ErrnoError("failed to start " + argv[0], errno);
  Fd inR(inPipe[0]), inW(inPipe[1]);
  Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  const char* workDir = opts.workDir.empty() ? nullptr : opts.workDir.c_str();

  const pid_t pid = ::fork();
  if (pid < 0) return fs::ErrnoError("failed to start " + argv[0], errno);
  if (pid == 0) {
    // Own process group, so a time-out can end the child with everything it started.
    ::setpgid(0, 0);
    ResetSignalsInChild();
    const int in = feedStdin ? inR.fd : devNull.fd;
    if (in >= 0 && ::dup2(in, 0) < 0) ChildFail(errW.fd);
    if (opts.captureOutput) {
      if (::dup2(outW.fd, 1) < 0 || ::dup2(outW.fd, 2) < 0) ChildFail(errW.fd);
    }
    if (workDir && ::chdir(workDir) != 0) ChildFail(errW.fd);
    CloseOnExecFromThree();
    ::execve(progPath.c_str(), cargs.data(), cenv.data());
    ChildFail(errW.fd);
  }
  // Also set from here: the child may not have run yet when we signal the group.
  ::setpgid(pid, pid);
  errW.Close();
  outW.Close();
  inR.Close();

  if (int e = ReadExecError(errR.fd); e != 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fs::ErrnoError("failed to start " + argv[0], e);
  }

  ProcessResult res;
  SigpipeGuard sigpipe;
  if (outR.fd >= 0) SetNonBlocking(outR.fd);
  if (inW.fd >= 0) SetNonBlocking(inW.fd);
  std::size_t written = 0;
  const std::int64_t deadline = opts.timeout ? NowMs() + opts.timeout->count() : 0;
  bool exited = false;
  int status = 0;
  std::int64_t drainUntil = 0;  // after exit: how long a left-over holder of the pipe is waited for

  while (true) {
    if (!exited) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        exited = true;
        drainUntil = NowMs() + 200;
        inW.Close();
      }
    }
    if (exited && outR.fd < 0) break;
    if (exited && NowMs() >= drainUntil) break;
    if (!exited && opts.timeout && !res.timedOut && NowMs() >= deadline) {
      res.timedOut = true;
      ::kill(-pid, SIGKILL);
      inW.Close();
    }

    pollfd fds[2];
    int nfds = 0;
    if (outR.fd >= 0) fds[nfds++] = {outR.fd, POLLIN, 0};
    if (inW.fd >= 0) fds[nfds++] = {inW.fd, POLLOUT, 0};
    int wait = 50;  // also the rate at which the child's exit is noticed
    if (nfds == 0) {
      if (exited) break;
      ::poll(nullptr, 0, wait);
      continue;
    }
    int r = ::poll(fds, nfds_t(nfds), wait);
    if (r < 0 && errno != EINTR) break;
    for (int k = 0; k < nfds && r > 0; ++k) {
      if (fds[k].revents == 0) continue;
      if (fds[k].fd == outR.fd) {
        char buf[65536];
        ssize_t n = ::read(outR.fd, buf, sizeof buf);
        if (n > 0) {
          res.output.append(buf, std::size_t(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          outR.Close();
        }
      } else if (fds[k].fd == inW.fd) {
        ssize_t n = ::write(inW.fd, opts.stdinData.data() + written, opts.stdinData.size() - written);
        if (n > 0) written += std::size_t(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written >= opts.stdinData.size()) inW.Close();
      }
    }
  }
  if (!exited) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (WIFEXITED(status)) {
    res.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    res.exitCode = -1;
    res.signal = WTERMSIG(status);
  }
  return res;
}

Result<int> StartDetached(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
                          const std::string& logPath) {
  if (argv.empty()) return Error("exec: no command");
  auto prog = LookPath(argv[0], extraEnv);
  if (!prog) return Error("failed to start " + argv[0] + ": " + prog.error().message());
  std::vector<std::string> args = argv;
  std::vector<std::string> env = BuildEnv(extraEnv);
  std::vector<char*> cargs = CPtrs(args);
  std::vector<char*> cenv = CPtrs(env);
  std::string progPath = *prog;

  Fd out(logPath.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                         : ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (out.fd < 0)
    return Error("failed to open " + (logPath.empty() ? std::string("/dev/null") : logPath) + ": " +
                 fs::ErrnoText(errno));
  Fd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return fs::ErrnoError("failed to start " + argv[0], errno);
  Fd r(pipeFds[0]), w(pipeFds[1]);

  // Double fork: the program is re-parented to init, so it never lingers as
  // our zombie and a pid test on it tells whether it still runs.
  const pid_t mid = ::fork();
  if (mid < 0) return fs::ErrnoError("failed to start " + argv[0], errno);
  if (mid == 0) {
    ResetSignalsInChild();
    const pid_t pid = ::fork();
    if (pid < 0) {
      const int msg[2] = {1, errno};
      ssize_t ignored = ::write(w.fd, msg, sizeof msg);
      (void)ignored;
      ::_exit(127);
    }
    if (pid > 0) {
      const int msg[2] = {0, pid};  // 0 = pid follows
      ssize_t ignored = ::write(w.fd, msg, sizeof msg);
      (void)ignored;
      ::_exit(0);
    }
    // Session, process group and pid are then one number.
    ::setsid();
    if (in.fd >= 0) ::dup2(in.fd, 0);
    ::dup2(out.fd, 1);
    ::dup2(out.fd, 2);
    CloseOnExecFromThree();
    ::execve(progPath.c_str(), cargs.data(), cenv.data());
    // Both processes write to the pipe: each message in one write, which a
    // pipe keeps whole, so the two never interleave.
    const int msg[2] = {1, errno};  // 1 = exec error follows
    ssize_t ignored = ::write(w.fd, msg, sizeof msg);
    (void)ignored;
    ::_exit(127);
  }
  w.Close();
  int st;
  while (::waitpid(mid, &st, 0) < 0 && errno == EINTR) {
  }
  int pid = -1;
  int execErr = 0;
  while (true) {
    int msg[2];
    ssize_t n = ::read(r.fd, msg, sizeof msg);
    if (n < 0 && errno == EINTR) continue;
    if (n != sizeof msg) break;
    if (msg[0] == 0) {
      pid = msg[1];
    } else {
      execErr = msg[1];
    }
  }
  if (execErr != 0) return fs::ErrnoError("failed to start " + argv[0], execErr);
  if (pid <= 0) return Error("failed to start " + argv[0] + ": fork failed");
  return pid;
}

}  // namespace olvaris::utils
