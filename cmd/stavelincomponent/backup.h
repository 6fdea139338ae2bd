#pragma once
// The backup command word: the Stavelin server backs up the component's
// database into STAVELIN_BACKUP_PATH over NATS, then CAD.json and
// snapshots.json are copied beside it.
#include "internal/utils/error.h"

namespace olvaris::stavelincomponent {

inline constexpr const char* kBackupPathEnv = "STAVELIN_BACKUP_PATH";
inline constexpr const char* kBackupSubject = "internal.dbms.backup";
inline constexpr const char* kBackupEventsSubject = "internal.dbms.backup.events";

utils::Error backup();

}  // namespace olvaris::stavelincomponent
