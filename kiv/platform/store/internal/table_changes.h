#ifndef KIV_PLATFORM_STORE_INTERNAL_TABLE_CHANGES_H_
#define KIV_PLATFORM_STORE_INTERNAL_TABLE_CHANGES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kiv::store_internal {

// What one or more commits did to one table.
struct TableChanges {
  std::unordered_set<int64_t> inserted;
  std::unordered_set<int64_t> deleted;
  std::unordered_map<int64_t, uint64_t> modified;  // row key -> mask of property indices
  bool empty() const { return inserted.empty() && deleted.empty() && modified.empty(); }
  size_t size() const { return inserted.size() + deleted.size() + modified.size(); }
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
