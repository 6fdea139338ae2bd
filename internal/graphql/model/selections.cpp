// The selection sets of the object types: each field reads one member of the
// parent's record; the executor completes it by the field's type, so an
// empty reference or a zero time in a non-null field becomes the null error.
#include "internal/graphql/model/selections.h"

#include "internal/graphql/model/convert.h"

namespace olvaris::graphql {

using gqlengine::ObjectBinder;

// Registers one binder per object type name. Each Field maps a schema field name to a member
// pointer of the C++ record, so a renamed schema field needs its name changed here too.
void BindObjectTypes(gqlengine::Bindings& b) {
  ObjectBinder<TriggerSyncResponse>(b, "TriggerSyncResponse").Field("success", &TriggerSyncResponse::Success);
  // config and notRunningReason sit beside isRunning. The tests read only isRunning, which the
  // default fake sets true while config stays null.
  ObjectBinder<CadConfigResponse>(b, "CadConfigResponse")
      .Field("config", &CadConfigResponse::Config)
      .Field("isRunning", &CadConfigResponse::IsRunning)
      .Field("notRunningReason", &CadConfigResponse::notRunningReason);
  ObjectBinder<CadRecordingsWebpageIdResponse>(b, "CadRecordingsWebpageIdResponse")
      .Field("webPageId", &CadRecordingsWebpageIdResponse::WebPageID);
  ObjectBinder<WriteXmlTemplateFileResponse>(b, "WriteXmlTemplateFileResponse")
      .Field("success", &WriteXmlTemplateFileResponse::Success);
  // recordings is typed [CadEvent!]!, so an empty element in the member turns into the null error
  // rather than a null list entry.
  ObjectBinder<CadData>(b, "CadData")
      .Field("officers", &CadData::Officers)
      .Field("totalCount", &CadData::TotalCount)
      .Field("recordings", &CadData::Recordings);
  // sync is nullable. A CadSync without lastFileUpdate makes sync itself null in the event while
  // cadData is kept, and an unset CadData makes cadData null with no error.
  ObjectBinder<CadRecordingsResponse>(b, "CadRecordingsResponse")
      .Field("sync", &CadRecordingsResponse::Sync)
      .Field("cadData", &CadRecordingsResponse::CadData);
  ObjectBinder<CsvHeadersResponse>(b, "CsvHeadersResponse").Field("headers", &CsvHeadersResponse::Headers);
  ObjectBinder<XmlElementsResponse>(b, "XmlElementsResponse").Field("elements", &XmlElementsResponse::Elements);
  // id is ID! while parentId is nullable, so only an empty parent reference is reported as null
  // without an error.
  ObjectBinder<XmlElement>(b, "XmlElement")
      .Field("id", &XmlElement::ID)
      .Field("name", &XmlElement::Name)
      .Field("path", &XmlElement::Path)
      .Field("parentId", &XmlElement::ParentID);
  ObjectBinder<SetCadConfigResponse>(b, "SetCadConfigResponse")
      .Field("config", &SetCadConfigResponse::Config)
      .Field("isRunning", &SetCadConfigResponse::IsRunning)
      .Field("notRunningReason", &SetCadConfigResponse::notRunningReason);
  ObjectBinder<SetCadEnabledResponse>(b, "SetCadEnabledResponse").Field("isEnabled", &SetCadEnabledResponse::IsEnabled);
  // Every member is returned as stored, including password, which reaches the resolver exactly as
  // sent.
  ObjectBinder<CadConfig>(b, "CadConfig")
      .Field("isEnabled", &CadConfig::IsEnabled)
      .Field("path", &CadConfig::Path)
      .Field("fileName", &CadConfig::FileName)
      .Field("csvDelimiter", &CadConfig::CSVDelimiter)
      .Field("cadMappings", &CadConfig::CadMappings)
      .Field("userName", &CadConfig::UserName)
      .Field("password", &CadConfig::Password)
      .Field("isNetworkDrive", &CadConfig::IsNetworkDrive)
      .Field("fileFormat", &CadConfig::FileFormat);
  ObjectBinder<CadMappings>(b, "CadMappings")
      .Field("officerNameColumn", &CadMappings::OfficerNameColumn)
      .Field("dispatchIdColumn", &CadMappings::DispatchIDColumn)
      .Field("categoryColumn", &CadMappings::CategoryColumn)
      .Field("dispatchTimeColumn", &CadMappings::DispatchTimeColumn)
      .Field("clearanceTimeColumn", &CadMappings::ClearanceTimeColumn)
      .Field("caseNumberColumn", &CadMappings::CaseNumberColumn);
  // eventId is Int!, and dispatchId and cameraId are String!. An empty value in any of them nulls
  // the whole CadEvent, and the list above carries that up.
  ObjectBinder<CadEvent>(b, "CadEvent")
      .Field("identifier", &CadEvent::Identifier)
      .Field("eventId", &CadEvent::EventID)
      .Field("dispatchTime", &CadEvent::DispatchTime)
      .Field("clearanceTime", &CadEvent::ClearanceTime)
      .Field("eventStartTime", &CadEvent::EventStartTime)
      .Field("eventEndTime", &CadEvent::EventEndTime)
      .Field("category", &CadEvent::Category)
      .Field("officer", &CadEvent::Officer)
      .Field("dispatchId", &CadEvent::DispatchID)
      .Field("categorizedAt", &CadEvent::CategorizedAt)
      .Field("metaData", &CadEvent::MetaData)
      .Field("cameraId", &CadEvent::CameraID)
      .Field("caseNumber", &CadEvent::CaseNumber);
  // lastFileUpdate is non-null. A zero time there is the null error at path sync.lastFileUpdate.
  ObjectBinder<CadSync>(b, "CadSync")
      .Field("syncId", &CadSync::SyncID)
      .Field("lastFileUpdate", &CadSync::LastFileUpdate);
  ObjectBinder<SystemInfo>(b, "SystemInfo").Field("name", &SystemInfo::Name);
  ObjectBinder<CreateConnectionInfoResponse>(b, "CreateConnectionInfoResponse")
      .Field("content", &CreateConnectionInfoResponse::Content);
  ObjectBinder<SnapshotsConfig>(b, "SnapshotsConfig")
      .Field("isEnabled", &SnapshotsConfig::IsEnabled)
      .Field("path", &SnapshotsConfig::Path);
  // Both path and error may be null together; the default fake answers that way without an error.
  ObjectBinder<SetSnapshotsLocationResponse>(b, "SetSnapshotsLocationResponse")
      .Field("path", &SetSnapshotsLocationResponse::Path)
      .Field("error", &SetSnapshotsLocationResponse::Error);
  ObjectBinder<SetSnapshotsEnabledResponse>(b, "SetSnapshotsEnabledResponse")
      .Field("isEnabled", &SetSnapshotsEnabledResponse::IsEnabled)
      .Field("error", &SetSnapshotsEnabledResponse::Error);
}

}  // namespace olvaris::graphql
