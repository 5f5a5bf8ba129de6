#ifndef KIV_PLATFORM_STORE_INTERNAL_TABLE_CHANGES_H_
#define KIV_PLATFORM_STORE_INTERNAL_TABLE_CHANGES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kiv/platform/store/internal/sort_value.h"

namespace kiv::store_internal {

// What one or more commits did to one table.
struct TableChanges {
  std::unordered_set<int64_t> inserted;
  std::unordered_set<int64_t> deleted;
  std::unordered_map<int64_t, uint64_t> modified;  // row key -> mask of property indices
  // Of modified rows, the last values written to properties an order can be read by
  // (property index, value as SQLite holds it), for each such property whose last write
  // said its value. A result placing a row that moved takes its new place from them
  // instead of reading the row back: after another connection's commit that read comes
  // from pages SQLite no longer caches. A property written without its value (written
  // by a statement of its own) has none, and is read.
  using Written = std::vector<std::pair<int, SortValue>>;
  std::unordered_map<int64_t, Written> written;

  bool empty() const { return inserted.empty() && deleted.empty() && modified.empty(); }
  size_t size() const { return inserted.size() + deleted.size() + modified.size(); }
  // Properties `mask` of row `key` written; values said, if any, by noteValue() after.
  void noteModified(int64_t key, uint64_t mask);
  void noteValue(int64_t key, int property, SortValue value);
  // Row `key` gone: nothing of it is modified any more.
  void forget(int64_t key);
  // The value last written to `property` of row `key`, when said; null otherwise.
  const SortValue* writtenValue(int64_t key, int property) const;
  // `other`, of later commits, after these.
  void merge(const TableChanges& other);
};
using ChangeMap = std::unordered_map<std::string, TableChanges>;  // by class name

// One commit of the file, numbered in commit order.
struct CommitRecord {
  uint64_t version = 0;
  std::shared_ptr<const ChangeMap> changes;
};

}  // namespace kiv::store_internal

#endif  // KIV_PLATFORM_STORE_INTERNAL_TABLE_CHANGES_H_
