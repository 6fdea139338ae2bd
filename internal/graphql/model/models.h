#pragma once
// The records through which the executor and the resolvers exchange values:
// one per object and input type of the API schema, and the value types of the
// enums that fields return. Records hold their nested records and list
// elements by value; an empty optional becomes null (and, for a non-null
// field, the non-null error, which tests ask for with a missing member).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/error.h"
#include "internal/utils/json.h"
#include "internal/utils/timefmt.h"

namespace olvaris::graphql {

using Time = utils::Time;

// The value of a time member that was never set: written as null (and, for a
// non-null Date field, as the non-null error). The earliest representable
// instant stands in for "year 1, January 1", which a nanosecond clock cannot hold.
inline constexpr Time kZeroTime{utils::SysTime::min(), 0};
inline bool IsZeroTime(const Time& t) { return t.utc == kZeroTime.utc; }

// ---------------------------------------------------------------- enums

// A text-valued enum: the value is the enum value's name. Values other than
// the declared ones can be held (Unmarshal refuses them, Marshal does not check).
template <class Traits>
struct TextEnum {
  std::string value;

  TextEnum() = default;
  explicit TextEnum(std::string v) : value(std::move(v)) {}
  bool operator==(const TextEnum&) const = default;

  static constexpr std::string_view TypeName() { return Traits::kName; }
  static constexpr const auto& Values() { return Traits::kValues; }

  bool IsValid() const {
    for (auto v : Traits::kValues)
      if (v == value) return true;
    return false;
  }
  const std::string& String() const { return value; }
  // The value between double quotes; valid names need no escaping.
  void MarshalGQL(std::string& out) const {
    out.push_back('"');
    out += value;
    out.push_back('"');
  }
  // From a decoded input value.
  utils::Error UnmarshalGQL(const utils::json::Json& v) {
    if (!v.is_string()) return utils::Error("enums must be strings");
    std::string s = v.get<std::string>();
    TextEnum probe(s);
    if (!probe.IsValid()) return utils::Error(s + " is not a valid " + std::string(Traits::kName));
    value = std::move(s);
    return {};
  }
  std::string MarshalJSON() const {
    std::string out;
    MarshalGQL(out);
    return out;
  }
  // The bytes must be one JSON string literal.
  utils::Error UnmarshalJSON(std::string_view bytes) {
    auto parsed = utils::json::Parse(bytes);
    if (!parsed.ok()) return parsed.error();
    if (!parsed->is_string()) return utils::Error("invalid syntax: not a quoted string");
    return UnmarshalGQL(*parsed);
  }
};

struct SyncStatusResponseTraits {
  static constexpr std::string_view kName = "SyncStatusResponse";
  static constexpr std::array<std::string_view, 4> kValues{"PROCESSING", "SUCCESS", "FAIL", "INIT"};
};
struct SetSnapshotsLocationErrorTraits {
  static constexpr std::string_view kName = "SetSnapshotsLocationError";
  static constexpr std::array<std::string_view, 2> kValues{"NOT_EXIST", "NOT_FOLDER"};
};
struct SetSnapshotsEnabledErrorTraits {
  static constexpr std::string_view kName = "SetSnapshotsEnabledError";
  static constexpr std::array<std::string_view, 1> kValues{"NO_LOCATION"};
};

using SyncStatusResponse = TextEnum<SyncStatusResponseTraits>;
using SetSnapshotsLocationError = TextEnum<SetSnapshotsLocationErrorTraits>;
using SetSnapshotsEnabledError = TextEnum<SetSnapshotsEnabledErrorTraits>;

inline const SyncStatusResponse kSyncStatusResponseProcessing{"PROCESSING"};
inline const SyncStatusResponse kSyncStatusResponseSuccess{"SUCCESS"};
inline const SyncStatusResponse kSyncStatusResponseFail{"FAIL"};
inline const SyncStatusResponse kSyncStatusResponseInit{"INIT"};
inline const SetSnapshotsLocationError kSetSnapshotsLocationErrorNotExist{"NOT_EXIST"};
inline const SetSnapshotsLocationError kSetSnapshotsLocationErrorNotFolder{"NOT_FOLDER"};
inline const SetSnapshotsEnabledError kSetSnapshotsEnabledErrorNoLocation{"NO_LOCATION"};

// ---------------------------------------------------------------- texts

// A text that many answers carry (a recording's metadata, on every page and
// event that shows it): its JSON string literal is made once, when the text
// is set, instead of in every answer.
class EscapedText {
 public:
  // Not explicit: the member is set like the text it holds.
  EscapedText() = default;
  EscapedText(std::string text);
  EscapedText(const char* text) : EscapedText(std::string(text)) {}
  EscapedText& operator=(std::string text) { return *this = EscapedText(std::move(text)); }
  EscapedText& operator=(const char* text) { return *this = EscapedText(std::string(text)); }

  const std::string& Text() const { return text_; }
  // The text as a JSON string literal, quotes included.
  const std::string& Literal() const { return literal_; }
  bool operator==(const EscapedText& o) const { return text_ == o.text_; }

 private:
  std::string text_;
  std::string literal_ = "\"\"";
};

// ---------------------------------------------------------------- object types

struct CadMappings {
  std::string OfficerNameColumn;
  std::string DispatchIDColumn;
  std::string CategoryColumn;
  std::string DispatchTimeColumn;
  std::string ClearanceTimeColumn;
  std::string CaseNumberColumn;
};

struct CadConfig {
  bool IsEnabled = false;
  std::string Path;
  std::string FileName;
  std::string CSVDelimiter;
  std::optional<graphql::CadMappings> CadMappings;
  std::string UserName;
  std::string Password;
  bool IsNetworkDrive = false;
  std::string FileFormat;
};

struct CadConfigResponse {
  std::optional<CadConfig> Config;
  bool IsRunning = false;
  std::optional<std::string> notRunningReason;
};

struct SetCadConfigResponse {
  std::optional<CadConfig> Config;
  bool IsRunning = false;
  std::optional<std::string> notRunningReason;
};

struct SetCadEnabledResponse {
  bool IsEnabled = false;
};

struct TriggerSyncResponse {
  bool Success = false;
};

struct WriteXmlTemplateFileResponse {
  bool Success = false;
};

struct CsvHeadersResponse {
  std::vector<std::string> Headers;
};

struct XmlElement {
  std::string ID;
  std::string Name;
  std::string Path;
  std::optional<std::string> ParentID;
};

struct XmlElementsResponse {
  // An empty element is a null in the non-null list, which nulls the list.
  std::vector<std::optional<XmlElement>> Elements;
};

struct CadRecordingsWebpageIdResponse {
  std::string WebPageID;
};

struct CadSync {
  std::int64_t SyncID = 0;
  Time LastFileUpdate = kZeroTime;
};

struct CadEvent {
  std::string Identifier;
  std::int64_t EventID = 0;
  Time DispatchTime = kZeroTime;
  Time ClearanceTime = kZeroTime;
  std::optional<Time> EventStartTime;
  std::optional<Time> EventEndTime;
  std::string Category;
  std::string Officer;
  std::string DispatchID;
  std::optional<Time> CategorizedAt;
  EscapedText MetaData;
  std::string CameraID;
  std::optional<std::string> CaseNumber;
};

// The rows of one recordings page, read once: the cadRecordings events of
// every subscription with equal variables hold the same page.
struct CadEventPage {
  std::vector<CadEvent> rows;
};

struct CadData {
  std::vector<std::string> Officers;
  std::int64_t TotalCount = 0;
  // Shared between the events that show this page; empty: no rows.
  std::shared_ptr<const CadEventPage> Recordings;
};

struct CadRecordingsResponse {
  std::optional<CadSync> Sync;
  std::optional<graphql::CadData> CadData;
};

struct SystemInfo {
  std::string Name;
};

struct CreateConnectionInfoResponse {
  std::optional<std::string> Content;
};

struct SnapshotsConfig {
  bool IsEnabled = false;
  std::string Path;
};

struct SetSnapshotsLocationResponse {
  std::optional<std::string> Path;
  std::optional<SetSnapshotsLocationError> Error;
};

struct SetSnapshotsEnabledResponse {
  bool IsEnabled = false;
  std::optional<SetSnapshotsEnabledError> Error;
};

// ---------------------------------------------------------------- input types

struct UpdateCadMappings {
  std::string OfficerNameColumn;
  std::string DispatchIDColumn;
  std::string CategoryColumn;
  std::string DispatchTimeColumn;
  std::string ClearanceTimeColumn;
  std::string CaseNumberColumn;
};

struct UpdateCadConfig {
  bool IsEnabled = false;
  std::string Path;
  std::string FileName;
  std::string CSVDelimiter;
  std::optional<UpdateCadMappings> CadMappings;
  std::string UserName;
  std::string Password;
  bool IsNetworkDrive = false;
  std::string FileFormat;
};

struct CadDateFilter {
  std::optional<Time> Start;
  std::optional<Time> End;
};

struct CadSortFilter {
  std::optional<std::string> Direction;
  std::optional<std::string> ColumnID;
};

struct CadRecordingsFilter {
  std::optional<CadDateFilter> DateFilter;
  std::optional<std::vector<std::string>> OfficerNames;  // absent: no list given
  std::optional<std::string> FreeTextSearch;
  std::optional<CadSortFilter> SortFilter;
};

// Declared in the schema; no argument takes it.
struct CsvConfig {
  std::string Path;
  std::string FileName;
  std::string CSVDelimiter;
};

struct CreateConnectionInfo {
  std::string SiteName;
  bool EndExistingConnections = false;
};

}  // namespace olvaris::graphql
