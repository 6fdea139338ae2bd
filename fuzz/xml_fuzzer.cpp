// The XML dispatch parser on any bytes, cut into reads of varying size.
#include "fuzz/cad_fuzz.h"

using namespace olvaris;

// Here the first byte only sets the read size. The mappings are '>'-separated element paths. With
// reads of 1 to 64 bytes, tags and text often arrive split across reads.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::FuzzCadParse(data, size, [](std::uint8_t, auto& src, auto& queue, auto& stats) {
    cad::ConfigCad c;
    c.CADPath = "/cad";
    c.FileFormat = "xml";
    c.CadMappings = {"Incidents>Incident>Unit>Officer",    "Incidents>Incident>Case",
                     "Incidents>Incident>Number",          "Incidents>Incident>Category",
                     "Incidents>Incident>Unit>Dispatched", "Incidents>Incident>Unit>Cleared"};
    cad::ParserImpl parser(c, cad::ParserLimits{.readBufferSize = 64});
    (void)parser.parseXml(src, "/cad/in.xml", queue, stats);
  });
}
