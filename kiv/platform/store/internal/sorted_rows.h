#ifndef KIV_PLATFORM_STORE_INTERNAL_SORTED_ROWS_H_
#define KIV_PLATFORM_STORE_INTERNAL_SORTED_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kiv/platform/store/internal/key_index.h"
#include "kiv/platform/store/internal/sort_value.h"
#include "kiv/platform/store/store_row_keys.h"

namespace kiv::store_internal {

// The rows of a live result in its order: each row key with the values of the sort
// columns, so that a changed row can be placed by binary search instead of by running
// the query again. Rows live in blocks of a few hundred, so that placing or removing
// one moves a block's worth of values, not the whole result. The keys a holder is
// handed (a live list showing the rows of its last delivery) are the blocks' own key
// runs, shared: a block someone holds is copied before an edit changes it, so what was
// handed out stays as it was, and a new list costs a pointer per block, not a copy of
// every key.
class SortedRows {
 public:
  struct Row {
    int64_t key = 0;
    std::vector<SortValue> values;  // one per sort column
  };

  explicit SortedRows(SortOrder order = SortOrder()) : order_(std::move(order)) {}

  const SortOrder& order() const { return order_; }
  size_t size() const { return size_; }
  // The keys as they are now, a list that never changes (made once per edit, on demand).
  std::shared_ptr<const StoreRowKeys> sharedKeys() const;
  const StoreRowKeys& keys() const { return *sharedKeys(); }
  int64_t keyAt(size_t index) const;
  // The sort values of row `index`.
  const SortValue* valuesAt(size_t index) const;
  // The index of the row with `key`, or size() when there is none. The first call
  // indexes every key by its block (as buildIndex()); the index then follows every
  // edit, until the rows are replaced.
  size_t indexOf(int64_t key) const;
  bool indexed() const { return indexed_; }
  void buildIndex() const;
  // Calls `f(index, key)` for every row, in order; forEachKeyBefore() for the first `end`.
  template <class F>
  void forEachKey(const F& f) const {
    forEachKeyBefore(size_, f);
  }
  template <class F>
  void forEachKeyBefore(size_t end, const F& f) const {
    for (size_t b = 0; b < blocks_.size() && starts_[b] < end; ++b) {
      const std::vector<int64_t>& keys = *blocks_[b].keys;
      for (size_t i = 0; i < keys.size() && starts_[b] + i < end; ++i) f(starts_[b] + i, keys[i]);
    }
  }

  // Replaces every row: `keys` in the result's order, `values` their sort values, row
  // after row.
  void assign(std::vector<int64_t> keys, std::vector<SortValue> values);
  void clear() { assign({}, {}); }
  // Replaces every row with rows appended one by one, in the result's order, into the
  // blocks directly (a query's rows, with nothing copied twice): start(), then for each
  // row append(key) and fill its sort values, then finish(). Until finish() the rows
  // are in no state to be read.
  void start();
  SortValue* append(int64_t key);
  void finish();

  // One batch of edits: removes the rows at `removals` (old indices, ascending), then
  // places `additions`, which are sorted here into the result's order. Returns the new
  // index of each addition, in the order `additions` has after the call.
  std::vector<size_t> apply(const std::vector<size_t>& removals, std::vector<Row>& additions);

  // Where a row belongs among the rows there are now (the first row not before it).
  size_t lowerBound(const SortValue* values, int64_t key) const;

 private:
  struct Block {
    // Shared with the lists handed out: copied before an edit while anyone holds it.
    std::shared_ptr<std::vector<int64_t>> keys = std::make_shared<std::vector<int64_t>>();
    std::vector<SortValue> values;  // keys->size() * columns
    uint32_t id = 0;                // never reused while the rows last
  };
  static constexpr size_t kBlockRows = 128;  // split at twice as many

  // The block holding index `index` (or, at the end, the last block) and the offset.
  std::pair<size_t, size_t> locate(size_t index) const;
  // One edit; a batch makes its edits from the last index back and then calls restart(0).
  void eraseAt(size_t index);
  void insertAt(size_t index, Row& row);
  void restart(size_t fromBlock);  // recomputes starts_ from a block on
  Block& newBlock(size_t at);      // an empty block inserted at `at`
  // The block's keys, its own to edit; drops the list made of the blocks as they were.
  std::vector<int64_t>& editKeys(Block& block);

  SortOrder order_;
  std::vector<Block> blocks_;
  std::vector<size_t> starts_;  // index of each block's first row
  size_t size_ = 0;
  mutable std::shared_ptr<const StoreRowKeys> shared_;  // the keys as they are, once asked for
  uint32_t nextId_ = 0;
  // Once made (buildIndex(), or the first indexOf()): each key's block id, and each block
  // id's index in blocks_ (as of the last restart()).
  mutable bool indexed_ = false;
  mutable RowKeyIndex blockOfKey_;
  mutable std::vector<uint32_t> blockAt_;
};

}  // namespace kiv::store_internal

#endif  // KIV_PLATFORM_STORE_INTERNAL_SORTED_ROWS_H_
