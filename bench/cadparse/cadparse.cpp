// cadparse CAD.json FILE [--print | --slow-matcher MS]
//
// Parses FILE with the CAD parsers as the sync run would, the configuration
// taken from CAD.json (file format derived from the file name when empty).
// --print writes every record as one JSON line to standard output; row
// messages (refused rows) go to standard error as log lines. A summary line
// always ends the run on standard error. --slow-matcher makes the consumer
// take MS milliseconds per batch, as a matcher waiting on the server would, to
// show the memory the queue of batches holds meanwhile.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "internal/cad/config.h"
#include "internal/cad/parser.h"
#include "internal/cad/raw_event.h"
#include "internal/cad/text.h"
#include "internal/log/log.h"
#include "internal/utils/fs.h"
#include "internal/utils/timefmt.h"

using namespace olvaris;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: cadparse CAD.json FILE [--print | --slow-matcher MS]\n");
  return 2;
}

void AppendRecord(std::string& out, const cad::RawCadEvent& e) {
  out += "{\"officer\":";
  cad::AppendJsonString(out, e.Officer, false);
  out += ",\"dispatchId\":";
  cad::AppendJsonString(out, e.DispatchID, false);
  out += ",\"category\":";
  cad::AppendJsonString(out, e.Category, false);
  out += ",\"dispatchTime\":\"";
  out += utils::FormatRfc3339(e.DispatchTime);
  out += "\",\"clearanceTime\":\"";
  out += utils::FormatRfc3339(e.ClearanceTime);
  out += "\",\"caseNumber\":";
  if (e.CaseNumber) {
    cad::AppendJsonString(out, *e.CaseNumber, false);
  } else {
    out += "null";
  }
  out += ",\"metadata\":";
  if (e.MetaData.empty()) {
    out += "null";
  } else {
    out += e.MetaData;
  }
  out += "}\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) return Usage();
  const bool print = argc == 4 && std::strcmp(argv[3], "--print") == 0;
  const bool slow = argc == 5 && std::strcmp(argv[3], "--slow-matcher") == 0;
  if (argc > 3 && !print && !slow) return Usage();
  const auto delay = std::chrono::milliseconds(slow ? std::atoi(argv[4]) : 0);

  const auto text = utils::fs::ReadFile(argv[1]);
  if (!text) {
    std::fprintf(stderr, "cadparse: cannot read %s\n", argv[1]);
    return 1;
  }
  auto config = cad::DecodeConfig(*text);
  if (!config) {
    std::fprintf(stderr, "cadparse: %s: %s\n", argv[1], config.error().message().c_str());
    return 1;
  }
  if (config->FileFormat.empty()) config->FileFormat = cad::FileFormatFromName(config->CADFileName);

  log::SetOutput(log::StderrWriter(), "info");

  cad::BatchQueue queue(cad::kBatchQueueCapacity);
  std::uint64_t received = 0;
  // The consumer stands in for the matcher: it takes and frees every batch.
  std::thread consumer([&] {
    std::string out;
    while (auto batch = queue.Receive()) {
      received += batch->size();
      if (slow) std::this_thread::sleep_for(delay);
      if (!print) continue;
      for (const auto& e : *batch) AppendRecord(out, e);
      if (out.size() > (1 << 20)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  });

  cad::ParserImpl parser(*config);
  cad::ParseStats stats;
  const auto start = std::chrono::steady_clock::now();
  const utils::Error err = parser.parseFileUpdate(argv[2], queue, stats);
  consumer.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::fprintf(stderr,
               "summary: format=%s records=%llu rows_refused=%llu batches=%llu bytes=%llu seconds=%.3f MB/s=%.1f "
               "peak_rss_MiB=%.1f%s%s\n",
               config->FileFormat.c_str(), (unsigned long long)received, (unsigned long long)stats.rowsRejected,
               (unsigned long long)stats.batches, (unsigned long long)stats.bytes, seconds,
               seconds > 0 ? double(stats.bytes) / 1e6 / seconds : 0.0, double(ru.ru_maxrss) / 1024.0,
               err ? " error=" : "", err ? err.message().c_str() : "");
  return err ? 1 : 0;
}
