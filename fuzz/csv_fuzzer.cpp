// The CSV reader and parser on any bytes, cut into reads of varying size.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/cad/parser.h"

using namespace olvaris;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietLogs();
  if (size == 0) return 0;
  // The first byte picks the read size and the delimiter.
  const std::size_t chunk = 1 + data[0] % 64;
  cad::ConfigCad c;
  c.CADPath = "/cad";
  c.CADFileName = "dispatch.csv";
  c.CadMappings = {"Officer", "Case", "Id", "Category", "Dispatched", "Cleared"};
  c.CsvDelimiter = data[0] & 0x80 ? ";" : ",";
  c.FileFormat = "csv";
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  cad::StringSource src(text, chunk);
  cad::BatchQueue queue(1 << 20);
  cad::Parser parser(c, cad::ParserLimits{.csvBatchSize = 7, .readBufferSize = 16});
  cad::ParseStats stats;
  (void)parser.parseCsv(src, queue, stats);
  queue.Close();
  while (auto b = queue.TryReceive())
    for (const auto& e : *b) fuzz::Check(!e.Officer.empty(), "an event without an officer");
  return 0;
}
