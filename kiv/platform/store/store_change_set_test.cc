/*
 * Checks computeStoreChangeSet in two ways: a table of small lists with exact expected indices,
 * and seeded random lists where only general rules are checked. Both feed the result to apply,
 * which replays it on the old keys and must give back the new ones. The table pins which rows
 * count as moved, while the random test covers mixtures too varied to list by hand.
 */
#include "kiv/platform/store/store_change_set.h"

#include <gtest/gtest.h>

#include <set>

namespace kiv {
namespace {

struct Case {
  const char* name;
  std::vector<int64_t> oldKeys, newKeys;
  std::set<int64_t> modified;
  StoreChangeSet expected;
};

// Applies a change set to the old list the way a table view does, to check that it
// turns old into new (with the new rows taken from the new list).
std::vector<int64_t> apply(const std::vector<int64_t>& oldKeys, const std::vector<int64_t>& newKeys,
                           const StoreChangeSet& c) {
  std::vector<int64_t> kept;
  std::set<size_t> deleted(c.deletions.begin(), c.deletions.end());
  for (size_t i = 0; i < oldKeys.size(); ++i) {
    if (!deleted.count(i)) kept.push_back(oldKeys[i]);
  }
  std::set<size_t> inserted(c.insertions.begin(), c.insertions.end());
  std::vector<int64_t> result;
  size_t k = 0;
  for (size_t j = 0; j < newKeys.size(); ++j) {
    // Positions not listed as insertions take the surviving old rows in their old order, so a
    // moved row left out of the change set shows up as a wrong order. For old 1,2,3 with deletion
    // 2 and insertion 0, the survivors 1,2 follow the inserted 3: 3,1,2.
    if (inserted.count(j)) {
      result.push_back(newKeys[j]);
    } else if (k < kept.size()) {
      result.push_back(kept[k++]);
    }
  }
  return result;
}

TEST(StoreChangeSetTest, TablesOfOldAndNewKeys) {
  // In "swap" and "reverse" several runs are equally long; the expected indices pin the choice
  // that keeps key 1. In "interleaved" the run 2,4,5 stays, so 1 and 3 leave at old indices 0 and
  // 2, and 6 and 1 enter at new indices 1 and 3.
  const std::vector<Case> cases = {
      {"no change", {1, 2, 3}, {1, 2, 3}, {}, {}},
      {"both empty", {}, {}, {}, {}},
      {"insert into empty", {}, {1, 2}, {}, {{}, {0, 1}, {}}},
      {"delete all", {1, 2}, {}, {}, {{0, 1}, {}, {}}},
      {"insert at front", {1, 2, 3}, {9, 1, 2, 3}, {}, {{}, {0}, {}}},
      {"insert in middle", {1, 2, 3}, {1, 9, 2, 3}, {}, {{}, {1}, {}}},
      {"insert at end", {1, 2, 3}, {1, 2, 3, 9}, {}, {{}, {3}, {}}},
      {"delete in middle", {1, 2, 3}, {1, 3}, {}, {{1}, {}, {}}},
      {"delete and insert", {1, 2, 3}, {1, 4, 3}, {}, {{1}, {1}, {}}},
      {"move last to front", {1, 2, 3}, {3, 1, 2}, {}, {{2}, {0}, {}}},
      {"move first to back", {1, 2, 3}, {2, 3, 1}, {}, {{0}, {2}, {}}},
      {"swap", {1, 2}, {2, 1}, {}, {{1}, {0}, {}}},
      {"reverse", {1, 2, 3, 4}, {4, 3, 2, 1}, {}, {{1, 2, 3}, {0, 1, 2}, {}}},
      {"modification in place uses old index", {1, 2, 3}, {9, 1, 2, 3}, {2}, {{}, {0}, {1}}},
      {"modification after a deletion", {1, 2, 3}, {2, 3}, {3}, {{0}, {}, {2}}},
      {"modified row that moved is a move only", {1, 2, 3}, {3, 1, 2}, {3}, {{2}, {0}, {}}},
      {"modified and moved with others modified",
       {1, 2, 3, 4},
       {2, 1, 3, 4},
       {1, 2, 4},
       {{1}, {0}, {0, 3}}},
      {"modified deleted row is a deletion only", {1, 2}, {1}, {2}, {{1}, {}, {}}},
      {"ties keep rowid order, new tie at end", {5, 6}, {5, 6, 7}, {}, {{}, {2}, {}}},
      {"interleaved", {1, 2, 3, 4, 5}, {2, 6, 4, 1, 5}, {}, {{0, 2}, {1, 3}, {}}},
  };
  for (const auto& c : cases) {
    StoreChangeSet got = computeStoreChangeSet(
        c.oldKeys, c.newKeys, std::vector<int64_t>(c.modified.begin(), c.modified.end()));
    EXPECT_EQ(got.deletions, c.expected.deletions) << c.name;
    EXPECT_EQ(got.insertions, c.expected.insertions) << c.name;
    EXPECT_EQ(got.modifications, c.expected.modifications) << c.name;
    EXPECT_EQ(apply(c.oldKeys, c.newKeys, got), c.newKeys) << c.name;
  }
}

TEST(StoreChangeSetTest, RandomListsAlwaysApply) {
  // A fixed seed makes every run use the same lists, so a failure can be repeated.
  uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so the high ones are used.
    return seed >> 33;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<int64_t> oldKeys, newKeys;
    for (int64_t k = 1; k <= 30; ++k) {
      if (next() % 3) oldKeys.push_back(k);
      if (next() % 3) newKeys.push_back(k);
    }
    // Swaps neighbours only, but a key swapped forward can be swapped again at the next step and
    // so travel further. Keys stay unique, as the function requires.
    for (size_t i = 0; i + 1 < newKeys.size(); ++i) {
      if (next() % 5 == 0) std::swap(newKeys[i], newKeys[i + 1]);
    }
    std::vector<int64_t> modified;
    // Key 32 is never in either list, so each round also passes a modified key that must be
    // ignored.
    for (int64_t k = 4; k <= 32; k += 4) modified.push_back(k);
    auto got = computeStoreChangeSet(oldKeys, newKeys, modified);
    ASSERT_EQ(apply(oldKeys, newKeys, got), newKeys);
    for (size_t m : got.modifications) {
      ASSERT_LT(m, oldKeys.size());
      ASSERT_EQ(oldKeys[m] % 4, 0);
      ASSERT_EQ(std::count(got.deletions.begin(), got.deletions.end(), m), 0);
    }
  }
}

}  // namespace
}  // namespace kiv
