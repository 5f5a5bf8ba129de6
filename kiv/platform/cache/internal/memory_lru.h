#ifndef KIV_PLATFORM_CACHE_INTERNAL_MEMORY_LRU_H_
#define KIV_PLATFORM_CACHE_INTERNAL_MEMORY_LRU_H_

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

#include "kiv/platform/cache/cache_object.h"

namespace kiv::cache_internal {

// The memory tier: least recently used entries go first once either the number of
// entries or their total cost passes its limit. Not thread-safe; the cache locks it.
class MemoryLru {
 public:
  struct Entry {
    CacheObject object;
    std::chrono::system_clock::time_point storedAt;
  };

  MemoryLru(std::size_t countLimit, std::size_t costLimit)
      : countLimit_(countLimit), costLimit_(costLimit) {}

  // Marks the entry as most recently used.
  std::optional<Entry> get(const std::string& key);
  // Replaces the key's entry. One that alone costs more than the limit is not kept.
  void put(const std::string& key, Entry entry);
  void remove(const std::string& key);
  void clear();

  std::size_t count() const { return index_.size(); }
  std::size_t totalCost() const { return totalCost_; }

 private:
  struct Node {
    std::string key;
    Entry entry;
    std::size_t cost;
  };
  void evict();

  std::size_t countLimit_;
  std::size_t costLimit_;
  std::size_t totalCost_ = 0;
  std::list<Node> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Node>::iterator> index_;
};

}  // namespace kiv::cache_internal

#endif  // KIV_PLATFORM_CACHE_INTERNAL_MEMORY_LRU_H_
