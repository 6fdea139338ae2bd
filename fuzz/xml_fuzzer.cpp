// The XML dispatch parser on any bytes, cut into reads of varying size.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/cad/parser.h"

using namespace olvaris;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietLogs();
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  cad::ConfigCad c;
  c.CADPath = "/cad";
  c.FileFormat = "xml";
  c.CadMappings = {"Incidents>Incident>Unit>Officer",    "Incidents>Incident>Case",
                   "Incidents>Incident>Number",          "Incidents>Incident>Category",
                   "Incidents>Incident>Unit>Dispatched", "Incidents>Incident>Unit>Cleared"};
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  cad::StringSource src(text, chunk);
  cad::BatchQueue queue(1 << 20);
  cad::Parser parser(c, cad::ParserLimits{.readBufferSize = 64});
  cad::ParseStats stats;
  (void)parser.parseXml(src, "/cad/in.xml", queue, stats);
  queue.Close();
  while (auto b = queue.TryReceive())
    for (const auto& e : *b) fuzz::Check(!e.Officer.empty(), "an event without an officer");
  return 0;
}
