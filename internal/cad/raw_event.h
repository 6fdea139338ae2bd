#pragma once
// One dispatch as read from a CAD file, and the queue that carries them from
// the parser to the matcher.
#include <optional>
#include <string>
#include <vector>

#include "internal/utils/channel.h"
#include "internal/utils/timefmt.h"

namespace olvaris::cad {

struct RawCadEvent {
  std::string Officer;
  std::string DispatchID;
  utils::Time DispatchTime;   // keeps the offset written in the file
  utils::Time ClearanceTime;  // keeps the offset written in the file
  std::string Category;
  std::string MetaData;       // the whole row as JSON: sorted keys, string values, <>& escaped
  std::optional<std::string> CaseNumber;  // present (maybe empty) when the row has the column
};

// Batches of events; the parser sends and always closes, the matcher receives.
using RawCadBatch = std::vector<RawCadEvent>;
using BatchQueue = utils::Channel<RawCadBatch>;

// Records per CSV batch, batches the sync run's queue holds.
inline constexpr std::size_t kCsvBatchSize = 5000;
inline constexpr std::size_t kBatchQueueCapacity = 5000;

}  // namespace olvaris::cad
