#pragma once
// Shared by the CAD parser fuzz targets: the first byte picks the read size
// (and whatever else a target makes of it), the rest is the file, and every
// event the parser queues must carry an officer.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/cad/parser.h"

namespace olvaris::fuzz {

// parse(firstByte, source, queue, stats) runs one parser on the file.
template <class Parse>
int FuzzCadParse(const std::uint8_t* data, std::size_t size, Parse parse) {
  QuietLogs();
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  cad::StringSource src(text, 1 + data[0] % 64);
  cad::BatchQueue queue(1 << 20);
  cad::ParseStats stats;
  parse(data[0], src, queue, stats);
  queue.Close();
  while (auto b = queue.TryReceive())
    for (const auto& e : *b) Check(!e.Officer.empty(), "an event without an officer");
  return 0;
}

}  // namespace olvaris::fuzz
