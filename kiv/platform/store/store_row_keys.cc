/*
 * Stores a list of keys as runs held by shared pointers, with the index of each run's first key
 * beside them. Both constructors leave out empty runs, because iteration reads a run's first key
 * without testing its size. Comparison skips the runs that two lists share.
 */
#include "kiv/platform/store/store_row_keys.h"

#include <algorithm>

namespace kiv {

StoreRowKeys::StoreRowKeys(std::vector<int64_t> keys) {
  if (keys.empty()) return;
  size_ = keys.size();
  runs_.push_back(std::make_shared<const Run>(std::move(keys)));
  starts_.push_back(0);
}

StoreRowKeys::StoreRowKeys(std::vector<std::shared_ptr<const Run>> runs) {
  runs_.reserve(runs.size());
  starts_.reserve(runs.size());
  for (auto& run : runs) {
    if (!run || run->empty()) continue;
    starts_.push_back(size_);
    size_ += run->size();
    runs_.push_back(std::move(run));
  }
}

int64_t StoreRowKeys::operator[](size_t index) const {
  if (runs_.size() == 1) return (*runs_[0])[index];
  // With starts 0 3 5, index 4 gives the iterator to 5, so run 1, offset 4 - 3 = 1.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), index);
  const size_t run = static_cast<size_t>(it - starts_.begin()) - 1;
  return (*runs_[run])[index - starts_[run]];
}

std::vector<int64_t> StoreRowKeys::toVector() const {
  std::vector<int64_t> keys;
  keys.reserve(size_);
  for (const auto& run : runs_) keys.insert(keys.end(), run->begin(), run->end());
  return keys;
}

bool operator==(const StoreRowKeys& a, const StoreRowKeys& b) {
  if (a.size_ != b.size_) return false;
  // Lists made from one another share their unchanged runs at the same places.
  if (a.runs_.size() == b.runs_.size() && a.starts_ == b.starts_) {
    for (size_t r = 0; r < a.runs_.size(); ++r) {
      if (a.runs_[r] != b.runs_[r] && *a.runs_[r] != *b.runs_[r]) return false;
    }
    return true;
  }
  return std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const StoreRowKeys& a, const std::vector<int64_t>& b) {
  // Sizes are compared first because std::equal with three iterators reads b as far as a goes.
  return a.size_ == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace kiv
