#ifndef KIV_PLATFORM_STORE_STORE_CHANGE_SET_H_
#define KIV_PLATFORM_STORE_STORE_CHANGE_SET_H_

#include <cstdint>
#include <functional>
#include <vector>

namespace kiv {

// One change of a live result, numbered the way a table view's batch update expects:
// deletions are indices in the old list, insertions indices in the new list, and
// modifications old indices of rows kept in place whose record (or a record it links
// to) changed. A row that moved appears as a deletion plus an insertion, and not as a
// modification: its insertion already shows its new content.
struct StoreChangeSet {
  std::vector<size_t> deletions;
  std::vector<size_t> insertions;
  std::vector<size_t> modifications;

  bool empty() const { return deletions.empty() && insertions.empty() && modifications.empty(); }
  friend bool operator==(const StoreChangeSet&, const StoreChangeSet&) = default;
};

// The change from `oldKeys` to `newKeys` (row keys, each unique within a list).
// `modified(key)` answers whether the row's record changed. Rows kept in place are the
// longest run of common rows whose relative order did not change; the others count as
// moved. Linear in the common prefix and suffix, O(m log m) in the middle part.
StoreChangeSet computeStoreChangeSet(const std::vector<int64_t>& oldKeys,
                                     const std::vector<int64_t>& newKeys,
                                     const std::function<bool(int64_t)>& modified);

}  // namespace kiv

#endif  // KIV_PLATFORM_STORE_STORE_CHANGE_SET_H_
