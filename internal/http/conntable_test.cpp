// The connection ceiling: who is pushed out for a new connection, and that
// a pushed-out connection leaving later changes nothing.
#include "internal/http/conntable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace olvaris::http::detail {
namespace {

TEST(ConnectionTableTest, PushesOutTheOldestUncheckedAndRefusesWhenAllAreChecked) {
  ConnectionTable table(3);
  std::vector<std::string> closed;
  auto open = [&](std::string name) { return table.Open([&closed, name] { closed.push_back(name); }); };

  auto page = open("page");
  auto a = open("a");
  auto b = open("b");
  ASSERT_TRUE(page && a && b);
  EXPECT_TRUE(page->Keep());  // passed the administrator check
  EXPECT_TRUE(closed.empty());

  auto c = open("c");  // full: the oldest unchecked one goes
  ASSERT_TRUE(c);
  EXPECT_EQ(closed, std::vector<std::string>{"a"});
  EXPECT_EQ(table.Size(), 3u);
  EXPECT_FALSE(a->Keep()) << "a pushed-out connection cannot stay";
  a.reset();  // it leaves later; the count is not touched again
  EXPECT_EQ(table.Size(), 3u);

  auto d = open("d");
  EXPECT_EQ(closed, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(c->Keep());
  EXPECT_TRUE(d->Keep());
  // Every connection passed the check: the new one is refused, none closed.
  EXPECT_FALSE(open("e"));
  EXPECT_EQ(closed.size(), 2u);

  d.reset();
  EXPECT_EQ(table.Size(), 2u);
  EXPECT_TRUE(open("f"));
  EXPECT_EQ(closed.size(), 2u);
}

}  // namespace
}  // namespace olvaris::http::detail
