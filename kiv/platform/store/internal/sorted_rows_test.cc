#include "kiv/platform/store/internal/sorted_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace kiv::store_internal {
namespace {

SortValue integer(int64_t v) {
  SortValue s;
  s.type = SQLITE_INTEGER;
  s.integer = v;
  return s;
}

// Batches of removals and additions against a plain sorted list: the same rows in the
// same order, the additions' new indices right, through blocks that fill, split and
// empty. Key lists handed out before an edit (every other round, so that edits in place
// and edits of a copy both run; each held for three rounds, through edits of blocks
// copied once already) stay as they were, and the key index made in the first round
// finds every row through all of it.
TEST(SortedRowsTest, BatchesOfEditsKeepTheOrder) {
  std::mt19937 random(5);
  SortedRows rows(SortOrder({false}));             // by value descending, then key descending
  std::vector<std::pair<int64_t, int64_t>> model;  // (value, key) in order
  auto before = [](const std::pair<int64_t, int64_t>& a, const std::pair<int64_t, int64_t>& b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  };
  int64_t nextKey = 1;
  {
    std::vector<int64_t> keys;
    std::vector<SortValue> values;
    for (int i = 0; i < 3000; ++i)
      model.emplace_back(static_cast<int64_t>(random() % 40), nextKey++);
    std::sort(model.begin(), model.end(), before);
    for (const auto& [v, k] : model) {
      keys.push_back(k);
      values.push_back(integer(v));
    }
    rows.assign(keys, std::move(values));
  }
  std::deque<std::pair<std::shared_ptr<const StoreRowKeys>, std::vector<int64_t>>> held;
  for (int round = 0; !model.empty(); ++round) {
    // Most rounds grow one narrow range of values (blocks there split), some shrink the
    // list, and the last ones empty it (blocks empty).
    const bool shrink = round % 5 == 0, end = round >= 800;
    std::set<size_t> removed;
    for (int n = static_cast<int>(random() % (end      ? 500
                                              : shrink ? 60
                                                       : 4));
         n > 0 && !model.empty(); --n)
      removed.insert(random() % model.size());
    std::vector<SortedRows::Row> additions;
    for (int n = end ? 0 : static_cast<int>(random() % (shrink ? 2 : 12)); n > 0; --n) {
      SortedRows::Row row;
      row.key = nextKey++;
      row.values.push_back(integer(round % 3 ? 17 : static_cast<int64_t>(random() % 40)));
      additions.push_back(std::move(row));
    }
    std::vector<std::pair<int64_t, int64_t>> added;
    for (const auto& a : additions) added.emplace_back(a.values[0].integer, a.key);

    std::vector<size_t> removals(removed.begin(), removed.end());
    std::vector<int64_t> removedKeys;
    for (size_t r : removed) removedKeys.push_back(model[r].second);
    if (round % 2) held.emplace_back(rows.sharedKeys(), rows.keys().toVector());
    if (held.size() > 3) held.pop_front();
    std::vector<size_t> places = rows.apply(removals, additions);
    for (const auto& [list, copy] : held) ASSERT_EQ(list->toVector(), copy) << "round " << round;

    std::vector<std::pair<int64_t, int64_t>> next;
    for (size_t i = 0; i < model.size(); ++i) {
      if (!removed.count(i)) next.push_back(model[i]);
    }
    next.insert(next.end(), added.begin(), added.end());
    std::sort(next.begin(), next.end(), before);
    model = next;

    ASSERT_EQ(rows.size(), model.size()) << "round " << round;
    ASSERT_EQ(rows.keys().size(), model.size()) << "round " << round;
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(rows.keys()[i], model[i].second) << "round " << round << ", row " << i;
      ASSERT_EQ(rows.valuesAt(i)->integer, model[i].first) << "round " << round << ", row " << i;
    }
    // The key index, made in the first round, follows every edit since.
    for (int probe = 0; probe < 8 && !model.empty(); ++probe) {
      const size_t i = random() % model.size();
      ASSERT_EQ(rows.indexOf(model[i].second), i) << "round " << round;
    }
    ASSERT_EQ(rows.indexOf(nextKey), rows.size()) << "round " << round;  // never a key
    for (int64_t key : removedKeys) ASSERT_EQ(rows.indexOf(key), rows.size()) << "round " << round;
    ASSERT_EQ(places.size(), additions.size());
    for (size_t i = 0; i < places.size(); ++i)
      ASSERT_EQ(rows.keys()[places[i]], additions[i].key) << "round " << round;
  }

  // A query's rows filled afresh do not touch the list handed out before.
  rows.assign({4, 5}, {integer(2), integer(1)});
  const auto heldBefore = rows.sharedKeys();
  rows.start();
  *rows.append(9) = integer(3);
  rows.finish();
  EXPECT_EQ(heldBefore->toVector(), (std::vector<int64_t>{4, 5}));
  EXPECT_EQ(rows.keys().toVector(), (std::vector<int64_t>{9}));
}

// Keys put, overwritten and erased at random, the table growing from empty, against a
// plain map. `keyAt(step, random)` picks each step's key.
template <class Index, class KeyAt>
void checkAgainstAMap(Index& index, KeyAt keyAt, const char* what) {
  std::mt19937 random(11);
  std::map<int64_t, uint32_t> model;
  for (int step = 0; step < 60000; ++step) {
    const int64_t key = keyAt(step, random);
    if (random() % 3 == 0) {
      index.erase(key);
      model.erase(key);
    } else {
      index.insert(key, static_cast<uint32_t>(step));
      model[key] = static_cast<uint32_t>(step);
    }
    if (step % 997 == 0 || step == 59999) {
      ASSERT_EQ(index.size(), model.size()) << what << ", step " << step;
      for (const auto& [k, value] : model) {
        const uint32_t* found = index.find(k);
        ASSERT_TRUE(found) << what << ", key " << k << ", step " << step;
        ASSERT_EQ(*found, value) << what << ", key " << k;
      }
      for (int64_t k : {key - 1, key + 1, key + 100000, int64_t{0}}) {
        ASSERT_EQ(index.find(k) != nullptr, model.count(k) == 1) << what << ", key " << k;
      }
    }
  }
}

// Few distinct keys, close together (as row keys are): long probe runs, many erases,
// which move the rest of a probe run back so that every key stays findable.
TEST(KeyIndexTest, GrowsAndErasesLikeAMap) {
  KeyIndex index;
  checkAgainstAMap(
      index, [](int, std::mt19937& r) { return 1 + static_cast<int64_t>(r() % 3000); }, "close");
}

// The array by key while keys are dense, from a range given ahead or grown one way or
// the other; keys spread too wide move it to the hashed index on the way.
TEST(KeyIndexTest, RowKeysDenseOrSpreadLikeAMap) {
  struct Case {
    const char* name;
    int64_t minKey, maxKey;  // what the index is made for
    std::function<int64_t(int, std::mt19937&)> keyAt;
  } cases[] = {
      {"dense, made for its range", 1, 3000,
       [](int, std::mt19937& r) { return 1 + static_cast<int64_t>(r() % 3000); }},
      {"dense, growing up", 0, -1,
       [](int step, std::mt19937& r) { return 500 + step / 4 + static_cast<int64_t>(r() % 50); }},
      {"dense, growing down", 0, -1,
       [](int step, std::mt19937& r) {
         return 100000 - step / 4 - static_cast<int64_t>(r() % 50);
       }},
      {"dense, then far apart", 0, -1,
       [](int step, std::mt19937& r) {
         return step < 30000 ? 1 + static_cast<int64_t>(r() % 3000)
                             : 1000000 * static_cast<int64_t>(1 + r() % 3000);
       }},
      {"far apart", 1000, 3000000000,
       [](int, std::mt19937& r) { return 1000 * static_cast<int64_t>(1 + r() % 3000); }},
  };
  for (const Case& c : cases) {
    RowKeyIndex index;
    index.reset(c.minKey <= c.maxKey ? 3000 : 0, c.minKey, c.maxKey);
    checkAgainstAMap(index, c.keyAt, c.name);
  }
}

}  // namespace
}  // namespace kiv::store_internal
