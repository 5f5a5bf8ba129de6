#ifndef KIV_PLATFORM_STORE_INTERNAL_SORTED_ROWS_H_
#define KIV_PLATFORM_STORE_INTERNAL_SORTED_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kiv/platform/store/internal/sort_value.h"

namespace kiv::store_internal {

// The rows of a live result in its order: each row key with the values of the sort
// columns, so that a changed row can be placed by binary search instead of by running
// the query again. Rows live in blocks of a few hundred, so that placing or removing
// one moves a block's worth of values, not the whole result; the row keys are also
// kept in one flat list, which count and index reads use. That list is shared, never
// changed while anyone else holds it: an edit then makes a new list, so a holder (a live
// list showing the rows of its last delivery) keeps what it was handed without copying,
// and the edit writes the new list in one pass.
class SortedRows {
 public:
  struct Row {
    int64_t key = 0;
    std::vector<SortValue> values;  // one per sort column
  };

  explicit SortedRows(SortOrder order = SortOrder()) : order_(std::move(order)) {}

  const SortOrder& order() const { return order_; }
  size_t size() const { return keys_->size(); }
  const std::vector<int64_t>& keys() const { return *keys_; }
  std::shared_ptr<const std::vector<int64_t>> sharedKeys() const { return keys_; }
  // The sort values of row `index`.
  const SortValue* valuesAt(size_t index) const;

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
    std::vector<int64_t> keys;
    std::vector<SortValue> values;  // keys.size() * columns
  };
  static constexpr size_t kBlockRows = 128;  // split at twice as many

  // The block holding index `index` (or, at the end, the last block) and the offset.
  std::pair<size_t, size_t> locate(size_t index) const;
  // One edit; a batch makes its edits from the last index back and then calls restart(0).
  void eraseAt(size_t index);
  void insertAt(size_t index, Row& row);
  void restart(size_t fromBlock);  // recomputes starts_ from a block on
  // The key list after apply()'s edits, as a new list: for when someone else holds
  // the one there is. `places` are the additions' new indices.
  std::vector<int64_t> merged(const std::vector<size_t>& removals,
                              const std::vector<Row>& additions,
                              const std::vector<size_t>& places) const;

  SortOrder order_;
  std::vector<Block> blocks_;
  std::vector<size_t> starts_;  // index of each block's first row
  std::shared_ptr<std::vector<int64_t>> keys_ = std::make_shared<std::vector<int64_t>>();
};

}  // namespace kiv::store_internal

#endif  // KIV_PLATFORM_STORE_INTERNAL_SORTED_ROWS_H_
