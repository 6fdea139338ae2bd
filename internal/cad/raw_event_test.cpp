#include "internal/cad/raw_event.h"

#include "internal/cad/batch_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>

namespace olvaris::cad {
namespace {

TEST(CadRawEvent, TextsSurviveMovesOfTheBatch) {
  RawCadBatch batch;
  const std::string big(100000, 'm');  // larger than a storage block
  batch.Add("Jane", "D1", utils::Time{}, utils::Time{}, "Cat", big, std::nullopt);
  batch.Add("John", "D2", utils::Time{}, utils::Time{}, "", "{}", std::string_view(""));
  std::vector<RawCadBatch> moved;
  moved.push_back(std::move(batch));
  for (int i = 0; i < 50; ++i) moved.emplace_back();  // the vector reallocates, the batch moves again
  const RawCadBatch& b = moved.front();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].Officer, "Jane");
  EXPECT_EQ(b[0].MetaData, big);
  EXPECT_FALSE(b[0].CaseNumber.has_value());
  EXPECT_EQ(b[1].Category, "");
  ASSERT_TRUE(b[1].CaseNumber.has_value());
  EXPECT_EQ(*b[1].CaseNumber, "");
}

TEST(CadRawEvent, BatchesHandedBetweenThreads) {
  // The parser fills batches while the matcher frees earlier ones; their
  // memory is recycled between the two.
  BatchQueue queue(8);
  std::thread producer([&] {
    for (int n = 0; n < 300; ++n) {
      RawCadBatch b;
      for (int i = 0; i < n % 50 + 1; ++i) {
        const std::string id = std::to_string(n) + "-" + std::to_string(i);
        b.Add("officer " + id, id, utils::Time{}, utils::Time{}, "c", std::string(std::size_t(i * 37), 'x'), id);
      }
      queue.Send(std::move(b));
    }
    queue.Close();
  });
  int n = 0;
  while (auto b = queue.Receive()) {
    ASSERT_EQ(b->size(), std::size_t(n % 50 + 1));
    for (std::size_t i = 0; i < b->size(); ++i) {
      const std::string id = std::to_string(n) + "-" + std::to_string(i);
      ASSERT_EQ((*b)[i].DispatchID, id);
      ASSERT_EQ((*b)[i].Officer, "officer " + id);
      ASSERT_EQ((*b)[i].MetaData.size(), i * 37);
      ASSERT_EQ(*(*b)[i].CaseNumber, id);
    }
    ++n;
  }
  producer.join();
  EXPECT_EQ(n, 300);
}

TEST(CadRawEvent, LargestPiecesAreAlignedToTheirSize) {
  // Pieces of the largest class are aligned so that one huge page can back
  // each; every size in the class is served by and given back as the whole.
  for (const std::size_t size : {(std::size_t(1) << 20) + 1, std::size_t(3) << 19, std::size_t(2) << 20}) {
    std::vector<void*> pieces;
    for (int i = 0; i < 3; ++i) {
      void* p = detail::TakeMemory(size);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % (std::size_t(2) << 20), 0u) << size;
      std::memset(p, i, std::size_t(2) << 20);
      pieces.push_back(p);
    }
    for (void* p : pieces) detail::GiveMemory(p, size);
  }
  RawCadBatch batch;
  batch.ReserveText(std::size_t(2) << 20);
  const std::string text(std::size_t(2) << 20, 't');
  EXPECT_EQ(batch.Store(text), text);  // fills the block to its last byte
  EXPECT_EQ(batch.Bytes(), std::size_t(2) << 20);
}

TEST(CadRawEvent, PartsOfABatch) {
  const auto add = [](RawCadBatch& b, const std::string& id) {
    b.Add("o", id, utils::Time{}, utils::Time{}, "c", "{}", std::nullopt);
  };
  const auto ids = [](RawCadEvents part) {
    std::string out;
    for (const auto& e : part) out += std::string(e.DispatchID) + ",";
    return out;
  };
  RawCadBatch b;
  EXPECT_EQ(b.PartCount(), 1u);  // unmarked, even empty: one part, as a CSV batch
  EXPECT_TRUE(b.Part(0).empty());
  add(b, "a");
  add(b, "b");
  EXPECT_EQ(b.PartCount(), 1u);
  EXPECT_EQ(ids(b.Part(0)), "a,b,");
  b.EndPart();
  b.EndPart();  // no events since the last end: no empty part
  add(b, "c");
  b.EndPart();
  add(b, "d");  // not ended yet: still a part of its own
  ASSERT_EQ(b.PartCount(), 3u);
  EXPECT_EQ(ids(b.Part(0)), "a,b,");
  EXPECT_EQ(ids(b.Part(1)), "c,");
  EXPECT_EQ(ids(b.Part(2)), "d,");
  b.Truncate(3);  // drops d
  ASSERT_EQ(b.PartCount(), 2u);
  EXPECT_EQ(ids(b.Part(1)), "c,");
  b.Truncate(1);  // cuts into the first part: c's part goes too
  ASSERT_EQ(b.PartCount(), 1u);
  EXPECT_EQ(ids(b.Part(0)), "a,");
  b.Truncate(0);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.PartCount(), 1u);
  // Parts and texts survive the move to another thread's queue.
  add(b, "e");
  b.EndPart();
  add(b, "f");
  b.EndPart();
  BatchQueue queue(1);
  ASSERT_TRUE(queue.Send(std::move(b)));
  auto got = queue.Receive();
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->PartCount(), 2u);
  EXPECT_EQ(ids(got->Part(0)) + ids(got->Part(1)), "e,f,");
}

}  // namespace
}  // namespace olvaris::cad
