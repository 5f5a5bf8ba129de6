#ifndef KIV_LIVE_DATA_COLLECTION_CHANGE_H_
#define KIV_LIVE_DATA_COLLECTION_CHANGE_H_

#include <cstddef>
#include <vector>

#include "kiv/platform/store/store_change_set.h"

namespace kiv {

// The rows of one update of a live list, as the store numbered them: deletions in the
// old result, insertions in the new one, modifications in the old one. They count rows
// of the whole result, not of the window, so they may lie at or beyond count().
class KivCollectionChange {
 public:
  explicit KivCollectionChange(const StoreChangeSet& changes)
      : insertions_(changes.insertions),
        deletions_(changes.deletions),
        modifications_(changes.modifications) {}

  const std::vector<size_t>& insertions() const { return insertions_; }
  const std::vector<size_t>& deletions() const { return deletions_; }
  const std::vector<size_t>& modifications() const { return modifications_; }

 private:
  std::vector<size_t> insertions_;
  std::vector<size_t> deletions_;
  std::vector<size_t> modifications_;
};

}  // namespace kiv

#endif  // KIV_LIVE_DATA_COLLECTION_CHANGE_H_
