#pragma once
// The building blocks of one export run, for the manager and its tests.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/snapshots/client.h"
#include "internal/utils/error.h"
#include "internal/utils/timefmt.h"

namespace olvaris::snapshots::detail {

// Drops the characters that cannot stand in a file name (< > : / \ | ? *)
// and every control character, so the result is one name inside the folder.
std::string sanitizeUsername(std::string_view userName);

// "2024-03-05_14-07-09_<sanitised user>.jpg", the time shown in local time.
std::string SnapshotFileName(const utils::Time& snapshotTime, std::string_view userName);

// Decodes the base64 image and writes it as <export folder>/<fileName>.
utils::Error writeImageToDisk(std::string_view imageData, const std::string& fileName);

// Writes every snapshot, going on past failures; the failures joined, one per
// line. userNames maps camera id to the user of its bookmark.
utils::Error saveSnapshotsToDisk(const std::vector<RecordingSnapshot>& snapshots,
                                 const std::map<std::string, std::string>& userNames);

}  // namespace olvaris::snapshots::detail
