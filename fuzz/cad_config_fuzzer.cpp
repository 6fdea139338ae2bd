// CAD.json as read from disk: any text decodes or fails cleanly, and a
// decoded record survives writing and reading back unchanged.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/cad/config.h"

using namespace olvaris;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietLogs();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = cad::DecodeConfig(text);
  if (!c.ok()) return 0;
  (void)cad::ValidConfig(*c);
  (void)cad::FileFormatFromName(c->CADFileName);
  const std::string file = cad::EncodeConfigFile(*c);
  auto again = cad::DecodeConfig(file);
  fuzz::Check(again.ok(), "the written file reads back");
  fuzz::Check(*again == *c, "the record survives writing and reading");
  fuzz::Check(cad::EncodeConfigFile(*again) == file, "writing is stable");
  return 0;
}
