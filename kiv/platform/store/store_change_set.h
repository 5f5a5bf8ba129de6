#ifndef KIV_PLATFORM_STORE_STORE_CHANGE_SET_H_
#define KIV_PLATFORM_STORE_STORE_CHANGE_SET_H_

#include <cstddef>
#include <cstdint>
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

// The change from `oldKeys` to `newKeys` (row keys, positive and unique within a list);
// `modifiedKeys` are the rows whose record changed (any order; others are ignored).
// Rows kept in place are the longest run of common rows whose relative order did not
// change; the others count as moved. Time is linear in the common prefix and suffix and
// O(m log m) in the middle part between them; memory is in proportion to that middle
// part and to the modified keys, never to the whole result.
StoreChangeSet computeStoreChangeSet(const std::vector<int64_t>& oldKeys,
                                     const std::vector<int64_t>& newKeys,
                                     const std::vector<int64_t>& modifiedKeys = {});

}  // namespace kiv

#endif  // KIV_PLATFORM_STORE_STORE_CHANGE_SET_H_
