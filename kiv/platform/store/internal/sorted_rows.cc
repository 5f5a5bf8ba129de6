/*
 * Keeps rows in sorted blocks, each a run of keys beside a flat array of sort values, with starts_
 * turning a row index into a block and an offset. A whole result comes in through assign() or
 * through start(), append() and finish(); later changes come through apply(), which erases,
 * recomputes starts_, searches for places, inserts and recomputes again. The key index and the
 * shared key list are made on first request. Edits then keep the index up to date but drop the
 * list, which is rebuilt when next asked for.
 */
#include "kiv/platform/store/internal/sorted_rows.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace kiv::store_internal {

// Sort values lie row after row, so with 2 columns the row at offset 3 begins at element 6. The
// pointer goes into the block's own vector and must not be kept across an edit.
const SortValue* SortedRows::valuesAt(size_t index) const {
  auto [b, offset] = locate(index);
  return blocks_[b].values.data() + offset * order_.columns();
}

void SortedRows::buildIndex() const {
  if (indexed_) return;
  int64_t minKey = std::numeric_limits<int64_t>::max(),
          maxKey = std::numeric_limits<int64_t>::min();
  // The key range is found first because reset() takes it along with the row count. With no rows
  // minKey stays above maxKey, which is an empty range.
  for (const Block& block : blocks_) {
    for (int64_t k : *block.keys) {
      minKey = std::min(minKey, k);
      maxKey = std::max(maxKey, k);
    }
  }
  blockOfKey_.reset(size_, minKey, maxKey);
  for (const Block& block : blocks_) {
    for (int64_t k : *block.keys) blockOfKey_.insert(k, block.id);
  }
  // Keys map to block ids and ids to positions, so inserting or removing a block shifts positions
  // without rewriting the entry of every key behind it.
  blockAt_.assign(nextId_, 0);
  for (size_t b = 0; b < blocks_.size(); ++b) blockAt_[blocks_[b].id] = static_cast<uint32_t>(b);
  indexed_ = true;
}

size_t SortedRows::indexOf(int64_t key) const {
  buildIndex();
  const uint32_t* id = blockOfKey_.find(key);
  if (!id) return size_;
  const size_t b = blockAt_[*id];
  const std::vector<int64_t>& keys = *blocks_[b].keys;
  // The index narrows the search to one block, and the scan there covers fewer than 256 keys,
  // since insertAt() splits a block that reaches that many.
  const size_t offset =
      static_cast<size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
  return offset < keys.size() ? starts_[b] + offset : size_;
}

SortedRows::Block& SortedRows::newBlock(size_t at) {
  Block& block = *blocks_.emplace(blocks_.begin() + static_cast<std::ptrdiff_t>(at));
  block.id = nextId_++;
  return block;
}

int64_t SortedRows::keyAt(size_t index) const {
  auto [b, offset] = locate(index);
  return (*blocks_[b].keys)[offset];
}

std::shared_ptr<const StoreRowKeys> SortedRows::sharedKeys() const {
  if (!shared_) {
    std::vector<std::shared_ptr<const StoreRowKeys::Run>> runs;
    runs.reserve(blocks_.size());
    for (const Block& block : blocks_) runs.push_back(block.keys);
    shared_ = std::make_shared<const StoreRowKeys>(std::move(runs));
  }
  return shared_;
}

std::vector<int64_t>& SortedRows::editKeys(Block& block) {
  // The cached list goes first: it holds a pointer to every block's keys, and if it stayed, the
  // count below would exceed 1 and force a copy even when no caller holds a list.
  shared_.reset();
  // Held by a list handed out (its own copy of the pointer, besides the block's).
  if (block.keys.use_count() > 1) block.keys = std::make_shared<std::vector<int64_t>>(*block.keys);
  return *block.keys;
}

// `values` must hold keys.size() times the column count. 300 keys make blocks of 128, 128 and 44
// rows with starts 0, 128 and 256.
void SortedRows::assign(std::vector<int64_t> keys, std::vector<SortValue> values) {
  const size_t columns = order_.columns();
  start();
  size_ = keys.size();
  for (size_t start = 0; start < keys.size(); start += kBlockRows) {
    const size_t end = std::min(keys.size(), start + kBlockRows);
    Block& block = newBlock(blocks_.size());
    block.keys->assign(keys.begin() + start, keys.begin() + end);
    block.values.reserve((end - start) * columns);
    std::move(values.begin() + start * columns, values.begin() + end * columns,
              std::back_inserter(block.values));
    starts_.push_back(start);
  }
}

// Ids count from 0 again, so the old index would name the wrong blocks and is dropped with them.
// Lists handed out keep their runs through their own pointers.
void SortedRows::start() {
  blocks_.clear();
  starts_.clear();
  shared_.reset();
  size_ = 0;
  nextId_ = 0;
  indexed_ = false;
  blockOfKey_ = RowKeyIndex();
  blockAt_.clear();
}

// Returns the new row's slots, one default (NULL) value per sort column, for the caller to fill.
// starts_ is not touched here, which is why finish() has to follow.
SortValue* SortedRows::append(int64_t key) {
  const size_t columns = order_.columns();
  if (blocks_.empty() || blocks_.back().keys->size() == kBlockRows) {
    Block& block = newBlock(blocks_.size());
    block.keys->reserve(kBlockRows);
    block.values.reserve(kBlockRows * columns);
  }
  Block& block = blocks_.back();
  block.keys->push_back(key);  // a block start() made: no one else holds it
  block.values.resize(block.values.size() + columns);
  ++size_;
  return block.values.data() + block.values.size() - columns;
}

void SortedRows::finish() { restart(0); }

// Finds the first start beyond the index and steps back one block: with starts 0, 128, 256, index
// 130 gives block 1, offset 2. There must be at least one block, or the subtraction wraps.
std::pair<size_t, size_t> SortedRows::locate(size_t index) const {
  auto it = std::upper_bound(starts_.begin(), starts_.end(), index);
  size_t b = static_cast<size_t>(it - starts_.begin()) - 1;
  return {b, index - starts_[b]};
}

void SortedRows::restart(size_t fromBlock) {
  starts_.resize(blocks_.size());
  size_t start = fromBlock == 0 ? 0 : starts_[fromBlock - 1] + blocks_[fromBlock - 1].keys->size();
  for (size_t b = fromBlock; b < blocks_.size(); ++b) {
    starts_[b] = start;
    start += blocks_[b].keys->size();
  }
  if (indexed_) {
    // Makes room for ids given out since the last call. The entry of a removed block stays behind,
    // but no key refers to it any more.
    blockAt_.resize(nextId_);
    for (size_t b = fromBlock; b < blocks_.size(); ++b)
      blockAt_[blocks_[b].id] = static_cast<uint32_t>(b);
  }
}

void SortedRows::eraseAt(size_t index) {
  const size_t columns = order_.columns();
  auto [b, offset] = locate(index);
  Block& block = blocks_[b];
  std::vector<int64_t>& keys = editKeys(block);
  if (indexed_) blockOfKey_.erase(keys[offset]);
  keys.erase(keys.begin() + offset);
  block.values.erase(block.values.begin() + offset * columns,
                     block.values.begin() + (offset + 1) * columns);
  --size_;
  // An empty block must not remain: lowerBound() reads the last row of the blocks it probes, and
  // size() - 1 would wrap.
  if (keys.empty()) {
    blocks_.erase(blocks_.begin() + b);
    starts_.erase(starts_.begin() + b);
  }
  // The starts of later blocks are stale now: callers edit from the last index back, so
  // no later block is looked up before restart().
}

void SortedRows::insertAt(size_t index, Row& row) {
  const size_t columns = order_.columns();
  // After the last row was removed there is no block left, and locate() needs one.
  if (blocks_.empty()) {
    newBlock(0);
    starts_.push_back(0);
  }
  auto [b, offset] = locate(index);
  Block& block = blocks_[b];
  std::vector<int64_t>& keys = editKeys(block);
  keys.insert(keys.begin() + offset, row.key);
  if (indexed_) blockOfKey_.insert(row.key, block.id);
  block.values.insert(block.values.begin() + offset * columns,
                      std::make_move_iterator(row.values.begin()),
                      std::make_move_iterator(row.values.end()));
  ++size_;
  if (keys.size() >= 2 * kBlockRows) {
    // Split in two halves, so that the next insertions near here move half as much.
    Block upper;
    upper.id = nextId_++;
    const size_t half = keys.size() / 2;
    upper.keys->assign(keys.begin() + half, keys.end());
    upper.values.assign(std::make_move_iterator(block.values.begin() + half * columns),
                        std::make_move_iterator(block.values.end()));
    if (indexed_) {
      // Inserting again overwrites the id these keys had, so a block reaching 256 rows leaves 128
      // under the old id and moves 128 to the new one.
      for (int64_t k : *upper.keys) blockOfKey_.insert(k, upper.id);
    }
    keys.resize(half);
    block.values.resize(half * columns);
    blocks_.insert(blocks_.begin() + b + 1, std::move(upper));
    starts_.insert(starts_.begin() + b + 1, starts_[b] + half);
  }
  // As after eraseAt: later starts are stale until restart().
}

// Two binary searches, first over the blocks by their last rows, then inside the chosen block.
// starts_ must be current, as the result is built from it.
size_t SortedRows::lowerBound(const SortValue* values, int64_t key) const {
  const size_t columns = order_.columns();
  // The first block whose last row is not before the row.
  size_t lo = 0, hi = blocks_.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    const Block& block = blocks_[mid];
    size_t last = block.keys->size() - 1;
    if (order_.compare(block.values.data() + last * columns, (*block.keys)[last], values, key) <
        0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == blocks_.size()) return size_;
  const Block& block = blocks_[lo];
  size_t first = 0, count = block.keys->size();
  while (count > 0) {
    size_t step = count / 2, probe = first + step;
    if (order_.compare(block.values.data() + probe * columns, (*block.keys)[probe], values, key) <
        0) {
      first = probe + 1;
      count -= step + 1;
    } else {
      count = step;
    }
  }
  return starts_[lo] + first;
}

std::vector<size_t> SortedRows::apply(const std::vector<size_t>& removals,
                                      std::vector<Row>& additions) {
  for (auto it = removals.rbegin(); it != removals.rend(); ++it) eraseAt(*it);
  restart(0);
  std::sort(additions.begin(), additions.end(), [&](const Row& a, const Row& b) {
    return order_.compare(a.values.data(), a.key, b.values.data(), b.key) < 0;
  });
  // Each addition's place among the rows that stay; placed from the last one back, every
  // place is still right when its turn comes.
  std::vector<size_t> places(additions.size());
  for (size_t i = 0; i < additions.size(); ++i)
    places[i] = lowerBound(additions[i].values.data(), additions[i].key);
  // Additions sharing a place keep their order, since the earlier one goes in last and pushes the
  // other up. Two additions that both belong at 1 end at 1 + 0 and 1 + 1.
  for (size_t i = additions.size(); i-- > 0;) insertAt(places[i], additions[i]);
  restart(0);
  for (size_t i = 0; i < places.size(); ++i) places[i] += i;  // indices in the new list
  return places;
}

}  // namespace kiv::store_internal
