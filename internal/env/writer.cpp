// The tool's writers of env.json.
#include <cerrno>
#include <charconv>
#include <cstring>

#include "internal/env/env.h"
#include "internal/utils/fs.h"
#include "internal/utils/strings.h"

namespace olvaris::env {

namespace {

std::string FilePath(const std::string& folder) {
  if (folder.empty()) return std::string(kFileName);
  if (folder.back() == '/') return folder + std::string(kFileName);
  return folder + "/" + std::string(kFileName);
}

// An optional sign, then decimal digits, within 64 bits; the error words it
// the way the number reader of the tool's callers expects.
utils::Result<std::int64_t> ParseBasePort(const std::string& text) {
  const std::string quoted = utils::QuoteGo(text);
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return utils::Error("strconv.Atoi: parsing " + quoted + ": invalid syntax");
  // Parsed with its sign so that the most negative value fits.
  std::string signedText(negative ? 1 : 0, '-');
  signedText.append(digits);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), v);
  if (ec != std::errc() || end != signedText.data() + signedText.size())
    return utils::Error("strconv.Atoi: parsing " + quoted + ": value out of range");
  return v;
}

utils::Error Write(const std::string& folder, const Env& e) {
  const std::string path = FilePath(folder);
  // Replaced whole or not at all: a failed write leaves the old file as it was.
  if (auto err = utils::fs::ReplaceFile(path, Encode(e), 0600))
    return utils::Error::Wrap("unable to write env file", err);
  return {};
}

}  // namespace

utils::Error Create(const std::string& installationFolder, const std::string& dataFolder,
                    const std::string& caCertPath) {
  Env e;
  e.NatsCaCertPath = caCertPath;
  e.StavelinComponentDataPath = dataFolder;
  e.LogLevel = "info";
  return Write(installationFolder, e);
}

utils::Error Set(const std::string& installationFolder, const std::string& natsServerPort,
                 const std::string& clientCertPath, const std::string& clientKeyPath, const std::string& basePort) {
  Env e;
  if (utils::Error err = ReadInto(installationFolder, e)) return err;
  auto port = ParseBasePort(basePort);
  if (!port) return port.error();
  // A port the service would refuse to start with is refused here already.
  if (utils::Error err = CheckBasePort(*port)) return err;
  e.NatsServerPort = natsServerPort;
  e.NatsClientCertPath = clientCertPath;
  e.NatsClientPrivateKeyPath = clientKeyPath;
  e.BasePort = *port;
  return Write(installationFolder, e);
}

}  // namespace olvaris::env
