#include "kiv/platform/store/store_row_keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace kiv {
namespace {

std::shared_ptr<const StoreRowKeys::Run> run(std::vector<int64_t> keys) {
  return std::make_shared<const StoreRowKeys::Run>(std::move(keys));
}

// The same keys split into runs differently (empty runs among them) read, iterate and
// compare as one list; a shared run is not read for the comparison, a different one is.
TEST(StoreRowKeysTest, RunsReadAsOneList) {
  const StoreRowKeys flat(std::vector<int64_t>{1, 2, 3, 4, 5});
  const auto shared = run({1, 2});
  const StoreRowKeys split({shared, run({}), run({3}), nullptr, run({4, 5})});
  const StoreRowKeys sameSplit({shared, run({3}), run({4, 5})});
  const StoreRowKeys otherSplit({shared, run({3}), run({4, 6})});
  ASSERT_EQ(split.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(split[i], flat[i]) << i;
  EXPECT_EQ(std::vector<int64_t>(split.begin(), split.end()), flat.toVector());
  EXPECT_TRUE(split == flat);
  EXPECT_TRUE(split == sameSplit);
  EXPECT_FALSE(split == otherSplit);
  EXPECT_FALSE(flat == otherSplit);
  EXPECT_TRUE(split == (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(split == (std::vector<int64_t>{1, 2, 3, 4}));
  const StoreRowKeys none({run({}), nullptr});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_TRUE(none == StoreRowKeys());
}

}  // namespace
}  // namespace kiv
