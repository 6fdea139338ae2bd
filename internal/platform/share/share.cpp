/*
 * Parses UNC share paths, reads mountinfo text into mount entries, and maps a UNC path onto the
 * local folder of a mount whose source is a whole-component prefix of it. Connect mounts a share
 * by running the configured mount program with a credentials file: it checks user and password for
 * line breaks, creates the mount point, writes the file into a fresh private folder, runs the
 * program under a timeout and removes file and folder on every return path. Program output placed
 * in an error has the password replaced by "***".
 */
#include "internal/platform/share/share.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "internal/utils/fs.h"
#include "internal/utils/process.h"
#include "internal/utils/strings.h"

namespace olvaris::platform::share {

namespace {

bool HasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Mount table fields escape blanks, tabs, line feeds and backslashes as \ooo.
std::string Unescape(std::string_view s) {
  const auto isOct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only a backslash followed by three octal digits is decoded; "\040" gives 0*64 + 4*8 + 0 =
    // 32, a blank, and i skips the three digits. Any other backslash is kept.
    if (s[i] == '\\' && i + 3 < s.size() && isOct(s[i + 1]) && isOct(s[i + 2]) && isOct(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

// Splits on blanks only, collapsing runs; mountinfo escapes blanks inside fields, so each field
// stays whole until Unescape.
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

// Components of a mounted source ("//h/s/a" or "\\h\s\a"), empty ones dropped.
std::vector<std::string> SourceComponents(std::string_view source) {
  std::string s(source);
  for (char& c : s)
    if (c == '\\') c = '/';
  std::vector<std::string> out;
  for (auto& part : utils::Split(s, "/"))
    if (!part.empty()) out.push_back(part);
  return out;
}

std::string SafeName(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // Everything outside letters, digits, '-', '_' and '.' becomes '_'; a result of "", "." or
    // ".." gets a leading '_' so it never names the current or parent folder.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('_');
    }
  }
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

// Replaces every occurrence of the secret in program output.
std::string Scrub(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  // The search resumes three characters past the match, after the inserted "***", so a replacement
  // is never searched again.
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

}  // namespace

std::string UncPath::Root() const { return "//" + host + "/" + share; }

std::string UncPath::Text() const {
  std::string s = Root();
  for (const auto& r : rest) s += "/" + r;
  return s;
}

std::vector<std::string> UncPath::Components() const {
  std::vector<std::string> out{host, share};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

utils::Result<UncPath> ParseUncPath(std::string_view path) {
  const utils::Error bad("share path must be a UNC path such as \\\\host\\share or //host/share");
  if (path.size() < 2 || HasControl(path)) return bad;
  char sep = 0;
  // The first two characters pick the separator; any other start, such as "C:\cad" or "/mnt/cad",
  // is refused.
  if (path.substr(0, 2) == "\\\\") {
    sep = '\\';
  } else if (path.substr(0, 2) == "//") {
    sep = '/';
  } else {
    return bad;
  }
  std::string body(path.substr(2));
  // Below the share either separator is taken, as Windows does.
  for (char& c : body)
    if (c == '\\' || c == '/') c = sep;
  std::vector<std::string> parts = utils::Split(body, std::string(1, sep));
  // Doubled separators leave an empty host or share: "//filesrv//cad" splits into filesrv, "", cad
  // and is refused, as is "\\filesrv\" with its empty share.
  if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) return bad;
  UncPath out;
  out.host = parts[0];
  out.share = parts[1];
  for (std::size_t i = 2; i < parts.size(); ++i) {
    // Empty elements below the share, from repeated or trailing separators, are skipped; "." and
    // ".." are refused so the path cannot climb out of the share.
    if (parts[i].empty()) continue;
    if (parts[i] == "." || parts[i] == "..") return bad;
    out.rest.push_back(parts[i]);
  }
  for (const auto* p : {&out.host, &out.share})
    if (*p == "." || *p == ".." || p->find(':') != std::string::npos) return bad;
  return out;
}

std::vector<Connected> ParseMounts(std::string_view text) {
  std::vector<Connected> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    auto f = Fields(line);
    // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    std::size_t dash = 0;
    // The dash is searched from field 6 on, past the six fixed fields, so optional tags like
    // "shared:7 master:2" are skipped.
    for (std::size_t i = 6; i < f.size(); ++i)
      if (f[i] == "-") {
        dash = i;
        break;
      }
    if (dash == 0 || dash + 2 >= f.size()) continue;
    // Field 4 is the mount point; type and source follow the dash. The type is kept escaped.
    out.push_back(Connected{Unescape(f[dash + 2]), Unescape(f[4]), f[dash + 1]});
  }
  return out;
}

std::vector<Connected> ParseMountInfo(std::string_view text) {
  std::vector<Connected> out;
  for (auto& m : ParseMounts(text))
    if (m.fsType == "cifs" || m.fsType == "smb3") out.push_back(std::move(m));
  return out;
}

utils::Result<std::vector<Connected>> ListMounts(const std::string& mountinfoPath) {
  auto text = utils::fs::ReadFile(mountinfoPath);
  if (!text) return utils::fs::ErrnoError("read", mountinfoPath, text.error().code().value());
  return ParseMounts(*text);
}

utils::Result<std::vector<Connected>> ListConnected(const std::string& mountinfoPath) {
  auto text = utils::fs::ReadFile(mountinfoPath);
  if (!text) return utils::fs::ErrnoError("read", mountinfoPath, text.error().code().value());
  return ParseMountInfo(*text);
}

std::string LocalPathFor(const std::vector<Connected>& listed, const UncPath& path) {
  const auto want = path.Components();
  for (const auto& c : listed) {
    const auto have = SourceComponents(c.source);
    // A source with fewer than two components names no share, and one longer than the wanted path
    // cannot be its prefix.
    if (have.size() < 2 || have.size() > want.size()) continue;
    if (!std::equal(have.begin(), have.end(), want.begin())) continue;
    std::string local = c.mountPoint;
    // Example: source "//h/s" on "/mnt/s" with path "\\h\s\a\b" gives "/mnt/s/a/b". The first
    // matching entry in list order wins.
    for (std::size_t i = have.size(); i < want.size(); ++i) local += "/" + want[i];
    return local;
  }
  return {};
}

std::string MountPointFor(const std::string& root, const UncPath& path) {
  const std::size_t h = std::hash<std::string>{}(path.Root());
  char tag[17];
  // The low 32 bits of the hash of Root() become eight hex digits, so shares whose safe names
  // coincide still get different folders when their hashes differ.
  std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(h & 0xffffffffu));
  return root + "/" + SafeName(path.host) + "_" + SafeName(path.share) + "_" + tag;
}

ConnectOutcome Connect(const UncPath& path, const std::string& mountPoint, const std::string& user,
                       const std::string& password, const ConnectOptions& options) {
  ConnectOutcome out;
  // The credentials file is line based: a line break would add settings.
  if (user.find_first_of("\r\n") != std::string::npos || password.find_first_of("\r\n") != std::string::npos) {
    out.error = utils::Error("share user name or password holds a line break");
    return out;
  }
  std::error_code ec;
  std::filesystem::create_directories(mountPoint, ec);
  if (ec) {
    out.error = utils::Error("create mount point " + mountPoint + ": " + ec.message());
    return out;
  }

  std::string dirTemplate =
      (options.credentialsDir.empty() ? std::filesystem::temp_directory_path().string() : options.credentialsDir) +
      "/olvaris-share-XXXXXX";
  // mkdtemp replaces the XXXXXX in place and creates the folder, so dirTemplate now holds its real
  // name.
  if (::mkdtemp(dirTemplate.data()) == nullptr) {
    out.error = utils::fs::ErrnoError("create credentials folder", errno);
    return out;
  }
  const std::string dir = dirTemplate;  // 0700
  const std::string credPath = dir + "/credentials";
  // Declared only once the folder exists, its destructor unlinks the file and removes the folder
  // on every return below, including failed writes and failed runs.
  struct Cleanup {
    std::string dir, file;
    ~Cleanup() {
      ::unlink(file.c_str());
      ::rmdir(dir.c_str());
    }
  } cleanup{dir, credPath};

  std::string domain, name = user;
  // Example: "CORP\cadreader" gives domain "CORP" and user "cadreader"; a name without a backslash
  // is used whole, with no domain line.
  if (auto at = user.find('\\'); at != std::string::npos) {
    domain = user.substr(0, at);
    name = user.substr(at + 1);
  }
  std::string content = "username=" + name + "\npassword=" + password + "\n";
  if (!domain.empty()) content += "domain=" + domain + "\n";

  // O_EXCL and O_NOFOLLOW refuse an existing file or link at that path, so the password only goes
  // into a file made here.
  const int fd = ::open(credPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    out.error = utils::fs::ErrnoError("create credentials file", errno);
    return out;
  }
  ::fchmod(fd, 0600);  // whatever the umask made of it
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // EINTR retries, a short write continues where it stopped, and zero or an error ends with the
    // errno error.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.error = utils::fs::ErrnoError("write credentials file", errno);
      ::close(fd);
      return out;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);

  utils::ProcessOptions po;
  po.timeout = options.timeout;
  const std::vector<std::string> argv{options.mountProgram, path.Root(), mountPoint, "-o", "credentials=" + credPath};
  auto r = utils::RunProcess(argv, po);
  if (!r.ok()) {
    out.error = r.error();
    return out;
  }
  if (r->timedOut) {
    out.timedOut = true;
    out.error = utils::Error(options.mountProgram + " did not finish within " +
                             std::to_string(options.timeout.count()) + " ms and was killed");
    return out;
  }
  if (r->exitCode != 0) {
    std::string why = r->signal != 0 ? "ended by signal " + std::to_string(r->signal)
                                     : "exited with status " + std::to_string(r->exitCode);
    // Output is scrubbed before trimming, so mount errors that echo the password never carry it
    // into the error text.
    const std::string said = utils::TrimSpace(Scrub(r->output, password));
    out.error = utils::Error(options.mountProgram + " " + why + (said.empty() ? "" : ": " + said));
  }
  return out;
}

}  // namespace olvaris::platform::share
