#pragma once
// The sending side of the telemetry client: queues envelopes and posts them
// to the ingestion endpoint in batches, when a batch is full or when the
// batch interval has passed since its first item, whichever comes first.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "internal/tasks/taskgroup.h"
#include "internal/utils/json.h"

namespace olvaris::telemetry {

struct ChannelConfig {
  std::string endpointUrl;  // full URL, ".../v2/track"
  std::string caFile;       // extra trusted authorities (PEM); empty: the system's
  std::size_t maxBatchSize = 8192;
  std::chrono::milliseconds maxBatchInterval{2000};
  std::chrono::milliseconds requestTimeout{10000};
  int maxAttempts = 3;  // per item while not closing
};

class Channel {
 public:
  explicit Channel(ChannelConfig config);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues one envelope; dropped once the channel is closing.
  void Send(utils::json::Json envelope);
  // Sends what is queued now.
  void Flush();
  // Sends what is queued and stops, retrying failed sends for at most
  // `retryTimeout`. Returns at once; WaitClosed tells when it is done.
  void Close(std::chrono::milliseconds retryTimeout);
  // True when the channel finished within the time.
  bool WaitClosed(std::chrono::milliseconds timeout);

 private:
  struct Item {
    utils::json::Json envelope;
    int attempts = 0;
  };
  void Run();
  // Posts one batch; gives back the items to try again.
  std::deque<Item> Transmit(std::deque<Item> batch, std::chrono::milliseconds timeout);

  ChannelConfig config_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  std::chrono::steady_clock::time_point batchDue_{};
  bool flush_ = false;
  bool closing_ = false;
  bool done_ = false;
  std::chrono::steady_clock::time_point closeDeadline_{};
  std::condition_variable doneCv_;
  tasks::TaskGroup tasks_;  // last: the sending task ends before the rest goes
};

}  // namespace olvaris::telemetry
