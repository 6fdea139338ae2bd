// The CAD queries and mutations of the settings and recordings pages.
#include <cstring>

#include "internal/cad/config.h"
#include "internal/graphql/resolvers/csv_header.h"
#include "internal/graphql/resolvers/resolver_detail.h"
#include "internal/log/log.h"
#include "internal/utils/fs.h"
#include "internal/utils/strings.h"

namespace olvaris::graphql::detail {

namespace {

// Bundles the resolver's filesystem timeout with its task group for validateConfig. CSVHeaders
// bounds its own header read with the same two values.
CheckOptions Checks(Resolver& r) { return CheckOptions{r.options.fileSystemTimeout, &r.Tasks()}; }

// An empty reason from the manager becomes nullopt, so the response field is null rather than an
// empty string.
std::optional<std::string> NotRunningReason(cadManager& cad) {
  std::string why = cad.NotRunningReason();
  if (why.empty()) return std::nullopt;
  return why;
}

}  // namespace

Result<std::optional<CadConfigResponse>> QueryResolverImpl::CadConfig(const ResolverContext& ctx) {
  const cad::ConfigCad config = r_.CadManager->GetConfig();
  // The count validateConfig returns is not used here, so the stored config is answered even when
  // its checks fail.
  validateConfig(ctx, config, Checks(r_));
  CadConfigResponse out;
  out.Config = ToCadConfig(config);
  out.IsRunning = r_.CadManager->IsRunning();
  out.notRunningReason = NotRunningReason(*r_.CadManager);
  return out;
}

Result<std::optional<CsvHeadersResponse>> QueryResolverImpl::CSVHeaders(const ResolverContext& ctx) {
  const cad::ConfigCad config = r_.CadManager->GetConfig();
  // The path is joined before any check, so every error message below names it. With an empty
  // CADFileName it is just the folder.
  const std::string path = cadsync::JoinPath(config.CADPath, config.CADFileName);
  const std::string openFailed = "failed to open file " + path;
  // An empty file name or a path holding a NUL is rejected before any open. The open goes through
  // c_str(), which would cut the path at the NUL and open a different file.
  if (config.CADFileName.empty() || utils::HoldsNul(path)) {
    log::Error(openFailed, utils::Error());
    return Coded(ctx, "CONFIG_CAD_FILE_DOES_NOT_EXIST", openFailed);
  }
  // The delimiter is checked once the file is known to open.
  const bool delimiterOk = config.CsvDelimiter.size() == 1;
  // When the delimiter is not exactly one character, ',' is passed only as a placeholder and
  // openOnly is set, so the file is opened but not parsed. For example, with ";;" a missing file
  // still answers CONFIG_CAD_FILE_DOES_NOT_EXIST, and an existing one answers
  // CONFIG_INVALID_DELIMITER.
  const HeaderLine h = ReadHeaderLineBounded(r_.Tasks(), path, delimiterOk ? config.CsvDelimiter[0] : ',', !delimiterOk,
                                             r_.options.fileSystemTimeout);
  // The open error is checked before the delimiter and the read error. A read that runs past the
  // timeout also lands here, as an openError with ETIMEDOUT.
  if (h.openError) {
    log::Error(openFailed, h.openError);
    return Coded(ctx, "CONFIG_CAD_FILE_DOES_NOT_EXIST", openFailed);
  }
  if (!delimiterOk) {
    log::Error("invalid csv delimiter", utils::Error("invalid csv delimiter"));
    return Coded(ctx, "CONFIG_INVALID_DELIMITER", "invalid csv delimiter");
  }
  if (h.readError) {
    log::Error("failed to read headers", h.readError);
    return Coded(ctx, "CAD_CSV_FILE_FAILED_TO_READ_HEADERS", "failed to read headers");
  }
  CsvHeadersResponse out;
  // Fields arrive untrimmed, so " Officer " is answered as "Officer".
  for (const auto& f : h.fields) out.Headers.push_back(utils::TrimSpace(f));
  return out;
}

Result<std::optional<XmlElementsResponse>> QueryResolverImpl::XMLElements(const ResolverContext& ctx) {
  const std::string path = r_.XmlTemplatePath();
  // The whole template is read into memory before it is parsed.
  auto content = utils::fs::ReadFile(path);
  if (!content) {
    const std::string message = "failed to open file " + path;
    log::Error(message, content.error());
    return Coded(ctx, "CONFIG_CAD_XML_TEMPLATE_FILE_DOES_NOT_EXIST", message);
  }
  // A template that reads but does not parse gets its own code, distinct from a missing file.
  auto elements = ReadXmlElements(*content);
  if (!elements.ok()) {
    const std::string message = "Invalid file " + path;
    log::Error(message, elements.error());
    return Coded(ctx, "CONFIG_CAD_XML_TEMPLATE_INVALID_FILE", message);
  }
  XmlElementsResponse out;
  for (auto& e : *elements) out.Elements.emplace_back(std::move(e));
  return out;
}

Result<std::optional<CadRecordingsWebpageIdResponse>> QueryResolverImpl::CadRecordingsWebpageID(
    const ResolverContext& ctx) {
  // Aliases share one look-up of the page list per operation.
  auto id = ctx.Shared<utils::Result<stavelin::Id>>("GetCadRecordingsWebPageId",
                                                    [&] { return r_.CadManager->GetCadRecordingsWebPageId(); });
  // The look-up's error is logged and returned without a code. Aliases sharing the look-up all
  // receive the same error.
  if (!id.ok()) {
    log::Error("failed to get cad recordings web page id", id.error());
    return id.error();
  }
  return CadRecordingsWebpageIdResponse{id->ID};
}

namespace {

// Restart's outcomes as the two mutations answer them; nullopt when the
// configuration took effect.
std::optional<gqlengine::GqlError> Restarted(const ResolverContext& ctx, cadManager& m, const cad::ConfigCad& c) {
  // Restart answers whether the manager runs afterwards. Its error case is answered as a failed
  // config write.
  auto running = m.Restart(c);
  if (!running.ok()) return Coded(ctx, "CONFIG_UPDATE_WRITE_ERROR", "failed to update config");
  // Not running counts as a failure only when the config asks for CAD to be enabled. Disabling,
  // which leaves it stopped, succeeds.
  if (!*running && c.Enabled) return Coded(ctx, "CONFIG_RESTART_ERROR", "failed to restart cad manager");
  return std::nullopt;
}

}  // namespace

// Mounts a network folder if needed, then validates, restarts and answers, in that order. Any step
// that fails ends the mutation.
Result<std::optional<SetCadConfigResponse>> MutationResolverImpl::SetCadConfig(const ResolverContext& ctx,
                                                                               const UpdateCadConfig& input) {
  const cad::ConfigCad config = FromUpdateCadConfig(input);
  // The share is mounted before validation, so the checks run against the mounted folder.
  if (config.IsNetworkDrive) {
    auto password = cadsync::DeobfuscatePassword(config.Password);
    // A password that fails to decode is only logged. The mount then proceeds with an empty
    // password.
    if (!password.ok()) log::Error("failed to decode password", password.error());
    // A true result from mount counts as failure and stops the mutation before validation or
    // restart.
    if (r_.options.mount(config.CADPath, config.UserName, password.ok() ? *password : std::string())) {
      return LoggedCoded(ctx, "CONFIG_CAD_DIRECTORY_INSUFFICIENT_PERMISSION",
                         "insufficient permission for directory: " + config.CADPath);
    }
  }
  // Only this field's findings count: an earlier field of the same
  // operation may have failed on its own.
  if (validateConfig(ctx, config, Checks(r_)) > 0) return std::nullopt;
  // The manager restarts only once the checks pass. The response then echoes the submitted config,
  // not one read back from the manager.
  if (auto err = Restarted(ctx, *r_.CadManager, config)) return *err;
  SetCadConfigResponse out;
  out.Config = ToCadConfig(config);
  out.IsRunning = r_.CadManager->IsRunning();
  out.notRunningReason = NotRunningReason(*r_.CadManager);
  return out;
}

Result<std::optional<SetCadEnabledResponse>> MutationResolverImpl::SetCadEnabled(const ResolverContext& ctx,
                                                                                 bool enabled) {
  // Starting from the current config means only Enabled changes, plus the credentials cleared on
  // disable.
  cad::ConfigCad config = r_.CadManager->GetConfig();
  config.Enabled = enabled;
  if (!enabled) {
    // Disabling drops the user name and password, so the config handed to Restart no longer holds
    // them.
    config.UserName.clear();
    config.Password.clear();
  }
  if (auto err = Restarted(ctx, *r_.CadManager, config)) return *err;
  // The response echoes the requested flag, not IsRunning.
  return SetCadEnabledResponse{enabled};
}

Result<std::optional<TriggerSyncResponse>> MutationResolverImpl::TriggerSync(const ResolverContext& ctx) {
  const utils::Error err = r_.CadManager->TriggerSync();
  // The known conditions are checked before the generic branch, so they are answered with codes
  // and not logged as failures.
  if (err.Is(cadsync::Errc::IntegrationNotRunning)) return Coded(ctx, "NOT_RUNNING", "cad integration not running");
  if (err.Is(cadsync::Errc::SyncAlreadyOngoing))
    return Coded(ctx, "SYNC_ALREADY_RUNNING", "trigger sync already running");
  // An XML folder without files: nothing was queued, so no success either.
  if (err.Is(cadsync::Errc::NoFilesToSync)) return Coded(ctx, "NO_FILES_TO_SYNC", err.message());
  // Any other error is logged and returned without a code.
  if (err) {
    log::Error("failed to trigger sync", err);
    return err;
  }
  return TriggerSyncResponse{true};
}

Result<std::optional<WriteXmlTemplateFileResponse>> MutationResolverImpl::WriteXMLTemplateFile(
    const ResolverContext& ctx, const std::string& content) {
  // The size is checked before anything is written. The message shows the limit in whole MiB (>>
  // 20 rounds down).
  if (content.size() > kMaxXmlTemplateBytes)
    return LoggedCoded(ctx, "CONFIG_CAD_XML_TEMPLATE_INVALID_FILE",
                       "the XML template is larger than " + std::to_string(kMaxXmlTemplateBytes >> 20) + " MiB");
  // A new file renamed over the old one: a failed write keeps the old template.
  const utils::Error err = cad::ReplaceCadFile(r_.XmlTemplatePath(), content);
  // The failing step picks the log line. Errors from other steps are returned without one.
  if (err.Is(utils::fs::WriteStep::Create)) log::Error("Failed to create config file", err);
  if (err.Is(utils::fs::WriteStep::Permissions)) log::Error("Failed to set config file permissions", err);
  if (err) return err;
  return WriteXmlTemplateFileResponse{true};
}

}  // namespace olvaris::graphql::detail
