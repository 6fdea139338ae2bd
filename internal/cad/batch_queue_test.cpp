/*
 * Tests the byte bound, the batch bound and Close, each with a producer thread. A real CSV parse
 * then runs into a queue bounded far below the file's size, to show the parser waits for a stalled
 * matcher. A blocked sender is detected through SenderWaiting rather than by sleeping.
 */
#include "internal/cad/batch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/cad/parser.h"
#include "internal/cad/testing/support.h"
#include "internal/testutil/testutil.h"

namespace olvaris::cad {
namespace {

// One record whose message holds textBytes bytes, so a batch's Bytes() scales with textBytes and
// bounds can be sized in whole batches.
RawCadBatch BatchOf(std::size_t textBytes) {
  RawCadBatch b;
  b.Add("Jane", "D1", utils::Time{}, utils::Time{}, "Cat", std::string(textBytes, 'm'), std::nullopt);
  return b;
}

TEST(CadBatchQueue, BoundedInBytesAsWellAsInBatches) {
  const std::size_t one = BatchOf(100000).Bytes();
  // There is room for 100 batches but only 3 batches' bytes, so the byte bound stops the producer,
  // with sent at 3.
  BatchQueue queue(100, 3 * one);
  std::atomic<int> sent{0};
  std::thread producer([&] {
    for (int i = 0; i < 10; ++i) {
      if (!queue.Send(BatchOf(100000))) return;
      ++sent;
    }
    // Alone in the queue, a batch above the bound still goes.
    queue.Send(BatchOf(10 * one));
    ++sent;
  });
  ASSERT_TRUE(testutil::WaitUntil([&] { return queue.SenderWaiting(); }));
  EXPECT_EQ(sent.load(), 3);
  EXPECT_EQ(queue.Bytes(), 3 * one);
  int received = 0;
  // Eleven receives are needed: ten ordinary batches, then the oversized one, which enters only
  // once the queue is empty.
  while (received < 11) {
    auto b = queue.Receive();
    ASSERT_TRUE(b.has_value());
    ++received;
    // No more than three batches are ever queued, since the byte bound fits exactly three ordinary
    // batches.
    EXPECT_LE(queue.Size(), 3u);
  }
  producer.join();
  EXPECT_EQ(sent.load(), 11);
  EXPECT_EQ(queue.Bytes(), 0u);
}

TEST(CadBatchQueue, CloseReleasesAWaitingSender) {
  // With capacity 1, the second Send waits until Close releases it with false.
  BatchQueue queue(1);
  ASSERT_TRUE(queue.Send(BatchOf(1)));
  std::atomic<bool> result{true};
  std::thread producer([&] { result = queue.Send(BatchOf(1)); });
  ASSERT_TRUE(testutil::WaitUntil([&] { return queue.SenderWaiting(); }));
  queue.Close();
  producer.join();
  EXPECT_FALSE(result.load());
  EXPECT_TRUE(queue.Receive().has_value());  // what was queued can still be taken
  EXPECT_FALSE(queue.Receive().has_value());
}

TEST(CadBatchQueue, StalledMatcherHoldsTheParserBack) {
  testing::TempDir dir;
  testing::LogCapture logs;
  std::string content = "Id,Officer,Category,Dispatched,Cleared,Case\n";
  for (int i = 0; i < 20000; ++i)
    content += "D" + std::to_string(i) + ",Jane Doe,Traffic stop,2024-03-01T10:00:00Z,2024-03-01T11:00:00Z,C-17\n";
  const std::string path = dir.Write("dispatch.csv", content);
  ConfigCad config;
  config.FileFormat = "csv";
  config.CsvDelimiter = ",";
  config.CadMappings = {"Officer", "Case", "Id", "Category", "Dispatched", "Cleared"};
  ParserImpl parser(config, ParserLimits{.csvBatchSize = 500});

  // A 1 MiB bound against 20000 rows in batches of 500 means the parser must stop while nothing is
  // being received.
  const std::size_t bound = 1u << 20;  // far less than the file's batches take
  BatchQueue queue(kBatchQueueCapacity, bound);
  std::atomic<bool> done{false};
  utils::Error err;
  std::thread sync([&] {
    err = parser.parseFileUpdate(path, queue);
    done = true;
  });
  // The test waits for either outcome, so a parser that never blocks ends the wait through done
  // and fails the next check instead of hanging.
  ASSERT_TRUE(testutil::WaitUntil([&] { return done || queue.SenderWaiting(); }));
  EXPECT_FALSE(done.load());
  EXPECT_LE(queue.Bytes(), bound);
  std::size_t records = 0;
  while (auto b = queue.Receive()) records += b->size();
  sync.join();
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(records, 20000u);
}

}  // namespace
}  // namespace olvaris::cad
