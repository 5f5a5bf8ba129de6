/*
 * Finds entries through a map of iterators into a list ordered by use; map, list and running cost
 * must change together, since eviction relies on all three.
 */
#include "kiv/platform/cache/internal/memory_lru.h"

namespace kiv::cache_internal {

std::optional<MemoryLru::Entry> MemoryLru::get(const std::string& key) {
  auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  // Relinks the node without copying it, so the iterator in the map stays valid.
  order_.splice(order_.begin(), order_, found->second);
  return found->second->entry;
}

void MemoryLru::put(const std::string& key, Entry entry) {
  // Comes first, so an object refused below still drops the key's old entry.
  remove(key);
  if (!entry.object) return;
  const std::size_t cost = entry.object.type()->cost(entry.object.value().get());
  if (cost > costLimit_ || countLimit_ == 0) return;
  order_.push_front(Node{key, std::move(entry), cost});
  index_.emplace(key, order_.begin());
  totalCost_ += cost;
  evict();
}

void MemoryLru::remove(const std::string& key) {
  auto found = index_.find(key);
  if (found == index_.end()) return;
  totalCost_ -= found->second->cost;
  order_.erase(found->second);
  index_.erase(found);
}

void MemoryLru::clear() {
  order_.clear();
  index_.clear();
  totalCost_ = 0;
}

void MemoryLru::evict() {
  while (!order_.empty() && (index_.size() > countLimit_ || totalCost_ > costLimit_)) {
    const Node& last = order_.back();
    totalCost_ -= last.cost;
    // Must precede pop_back, because last.key lives in the node being destroyed.
    index_.erase(last.key);
    order_.pop_back();
  }
}

}  // namespace kiv::cache_internal
