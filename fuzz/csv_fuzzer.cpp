// The CSV reader and parser on any bytes, cut into reads of varying size.
#include "fuzz/cad_fuzz.h"

using namespace olvaris;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte also picks the delimiter.
  return fuzz::FuzzCadParse(data, size, [](std::uint8_t first, auto& src, auto& queue, auto& stats) {
    cad::ConfigCad c;
    c.CADPath = "/cad";
    c.CADFileName = "dispatch.csv";
    c.CadMappings = {"Officer", "Case", "Id", "Category", "Dispatched", "Cleared"};
    c.CsvDelimiter = first & 0x80 ? ";" : ",";
    c.FileFormat = "csv";
    cad::ParserImpl parser(c, cad::ParserLimits{.csvBatchSize = 7, .readBufferSize = 16});
    (void)parser.parseCsv(src, queue, stats);
  });
}
