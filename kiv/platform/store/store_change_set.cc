#include "kiv/platform/store/store_change_set.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>

namespace kiv {

StoreChangeSet computeStoreChangeSet(const std::vector<int64_t>& oldKeys,
                                     const std::vector<int64_t>& newKeys,
                                     const std::function<bool(int64_t)>& modified) {
  StoreChangeSet changes;
  const size_t oldSize = oldKeys.size(), newSize = newKeys.size();
  size_t prefix = 0;
  while (prefix < oldSize && prefix < newSize && oldKeys[prefix] == newKeys[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < oldSize - prefix && suffix < newSize - prefix &&
         oldKeys[oldSize - 1 - suffix] == newKeys[newSize - 1 - suffix]) {
    ++suffix;
  }

  // The middle parts: old [prefix, oldEnd), new [prefix, newEnd).
  const size_t oldEnd = oldSize - suffix, newEnd = newSize - suffix;
  std::vector<bool> keptOld(oldEnd - prefix, false);
  std::vector<bool> keptNew(newEnd - prefix, false);
  if (oldEnd > prefix && newEnd > prefix) {
    std::unordered_map<int64_t, size_t> oldIndex;
    oldIndex.reserve(oldEnd - prefix);
    for (size_t i = prefix; i < oldEnd; ++i) oldIndex.emplace(oldKeys[i], i);
    // Common rows in new order, as (old index, new index).
    std::vector<std::pair<size_t, size_t>> common;
    for (size_t j = prefix; j < newEnd; ++j) {
      auto it = oldIndex.find(newKeys[j]);
      if (it != oldIndex.end()) common.emplace_back(it->second, j);
    }
    // Longest increasing subsequence of old indices: the rows that stay in place.
    std::vector<size_t> tails;  // index into common of the tail of each length
    std::vector<std::ptrdiff_t> previous(common.size(), -1);
    for (size_t c = 0; c < common.size(); ++c) {
      auto pos = std::lower_bound(tails.begin(), tails.end(), common[c].first,
                                  [&](size_t t, size_t value) { return common[t].first < value; });
      if (pos != tails.begin()) previous[c] = static_cast<std::ptrdiff_t>(*(pos - 1));
      if (pos == tails.end()) {
        tails.push_back(c);
      } else {
        *pos = c;
      }
    }
    for (std::ptrdiff_t c = tails.empty() ? -1 : static_cast<std::ptrdiff_t>(tails.back()); c >= 0;
         c = previous[c]) {
      keptOld[common[c].first - prefix] = true;
      keptNew[common[c].second - prefix] = true;
    }
  }

  for (size_t i = prefix; i < oldEnd; ++i) {
    if (!keptOld[i - prefix]) changes.deletions.push_back(i);
  }
  for (size_t j = prefix; j < newEnd; ++j) {
    if (!keptNew[j - prefix]) changes.insertions.push_back(j);
  }
  if (modified) {
    for (size_t i = 0; i < oldSize; ++i) {
      bool kept = i < prefix || i >= oldEnd || keptOld[i - prefix];
      if (kept && modified(oldKeys[i])) changes.modifications.push_back(i);
    }
  }
  return changes;
}

}  // namespace kiv
