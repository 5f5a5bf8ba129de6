#include "kiv/platform/store/store_change_set.h"

#include <algorithm>
#include <cstddef>

#include "kiv/platform/store/internal/key_index.h"

namespace kiv {

using store_internal::KeyIndex;

StoreChangeSet computeStoreChangeSet(const std::vector<int64_t>& oldKeys,
                                     const std::vector<int64_t>& newKeys,
                                     const std::vector<int64_t>& modifiedKeys) {
  StoreChangeSet changes;
  const size_t oldSize = oldKeys.size(), newSize = newKeys.size();
  size_t prefix = 0;
  while (prefix < oldSize && prefix < newSize && oldKeys[prefix] == newKeys[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < oldSize - prefix && suffix < newSize - prefix &&
         oldKeys[oldSize - 1 - suffix] == newKeys[newSize - 1 - suffix]) {
    ++suffix;
  }

  // The middle parts: old [prefix, oldEnd), new [prefix, newEnd). Everything allocated
  // below is sized by them, and by the modified keys; the common prefix and suffix cost
  // nothing but the comparison.
  const size_t oldEnd = oldSize - suffix, newEnd = newSize - suffix;
  const size_t oldMiddle = oldEnd - prefix, newMiddle = newEnd - prefix;
  std::vector<bool> keptOld(oldMiddle, false);
  std::vector<bool> keptNew(newMiddle, false);
  size_t kept = 0;
  if (oldMiddle > 0 && newMiddle > 0) {
    KeyIndex oldIndex(oldMiddle);
    for (size_t i = prefix; i < oldEnd; ++i) oldIndex.put(oldKeys[i], static_cast<uint32_t>(i));
    // Common rows in new order, as (old index, new index).
    std::vector<std::pair<uint32_t, uint32_t>> common;
    common.reserve(std::min(oldMiddle, newMiddle));
    for (size_t j = prefix; j < newEnd; ++j) {
      if (const uint32_t* i = oldIndex.find(newKeys[j]))
        common.emplace_back(*i, static_cast<uint32_t>(j));
    }
    // Longest increasing subsequence of old indices: the rows that stay in place.
    std::vector<uint32_t> tails;  // index into common of the tail of each length
    tails.reserve(common.size());
    std::vector<int64_t> previous(common.size(), -1);
    for (size_t c = 0; c < common.size(); ++c) {
      auto pos =
          std::lower_bound(tails.begin(), tails.end(), common[c].first,
                           [&](uint32_t t, uint32_t value) { return common[t].first < value; });
      if (pos != tails.begin()) previous[c] = *(pos - 1);
      if (pos == tails.end()) {
        tails.push_back(static_cast<uint32_t>(c));
      } else {
        *pos = static_cast<uint32_t>(c);
      }
    }
    for (int64_t c = tails.empty() ? -1 : static_cast<int64_t>(tails.back()); c >= 0;
         c = previous[c]) {
      keptOld[common[c].first - prefix] = true;
      keptNew[common[c].second - prefix] = true;
      ++kept;
    }
  }

  changes.deletions.reserve(oldMiddle - kept);
  for (size_t i = prefix; i < oldEnd; ++i) {
    if (!keptOld[i - prefix]) changes.deletions.push_back(i);
  }
  changes.insertions.reserve(newMiddle - kept);
  for (size_t j = prefix; j < newEnd; ++j) {
    if (!keptNew[j - prefix]) changes.insertions.push_back(j);
  }
  if (!modifiedKeys.empty()) {
    KeyIndex modified(modifiedKeys.size());
    for (int64_t key : modifiedKeys) modified.put(key, 0);
    for (size_t i = 0; i < oldSize; ++i) {
      if (!modified.contains(oldKeys[i])) continue;
      bool stays = i < prefix || i >= oldEnd || keptOld[i - prefix];
      if (stays) changes.modifications.push_back(i);
    }
  }
  return changes;
}

}  // namespace kiv
