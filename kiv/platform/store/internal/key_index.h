#ifndef KIV_PLATFORM_STORE_INTERNAL_KEY_INDEX_H_
#define KIV_PLATFORM_STORE_INTERNAL_KEY_INDEX_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace kiv::store_internal {

// A map from row keys to small values in one flat table (open addressing, linear
// probing): one allocation however many keys, no node per key. Row keys are positive,
// so the smallest int64 marks a free slot.
class KeyIndex {
 public:
  KeyIndex() = default;
  explicit KeyIndex(size_t expected) { reset(expected); }

  // Empties the index and makes room for `expected` keys.
  void reset(size_t expected) {
    size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    size_ = 0;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Inserts or overwrites; the index must have been reset for at least size()+1 keys.
  void put(int64_t key, uint32_t value) {
    Slot& slot = probe(key);
    if (slot.key == kFree) {
      slot.key = key;
      ++size_;
    }
    slot.value = value;
  }
  // The value of `key`, or null.
  const uint32_t* find(int64_t key) const {
    if (slots_.empty()) return nullptr;
    const Slot& slot = const_cast<KeyIndex*>(this)->probe(key);
    return slot.key == kFree ? nullptr : &slot.value;
  }
  uint32_t* find(int64_t key) {
    if (slots_.empty()) return nullptr;
    Slot& slot = probe(key);
    return slot.key == kFree ? nullptr : &slot.value;
  }
  bool contains(int64_t key) const { return find(key) != nullptr; }

  // Inserts or overwrites, growing the table as needed (an index kept for a long time).
  void insert(int64_t key, uint32_t value) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    put(key, value);
  }
  // Removes `key` if it is there. The keys after it in its probe run move back into the
  // gap, so that no later probe stops at it early.
  void erase(int64_t key) {
    if (slots_.empty()) return;
    size_t i = home(key);
    while (slots_[i].key != key) {
      if (slots_[i].key == kFree) return;
      i = (i + 1) & mask_;
    }
    for (size_t j = (i + 1) & mask_; slots_[j].key != kFree; j = (j + 1) & mask_) {
      const size_t h = home(slots_[j].key);
      // Slot j stays unless the gap at i lies on its way from its home slot.
      const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = Slot{};
    --size_;
  }

  template <class F>
  void forEach(F&& f) const {
    for (const Slot& slot : slots_) {
      if (slot.key != kFree) f(slot.key, slot.value);
    }
  }

 private:
  static constexpr int64_t kFree = std::numeric_limits<int64_t>::min();
  struct Slot {
    int64_t key = kFree;
    uint32_t value = 0;
  };
  size_t home(int64_t key) const {
    // Fibonacci hashing spreads the consecutive keys SQLite hands out.
    return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 32) &
           mask_;
  }
  Slot& probe(int64_t key) {
    size_t i = home(key);
    while (slots_[i].key != kFree && slots_[i].key != key) i = (i + 1) & mask_;
    return slots_[i];
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    reset(std::max<size_t>(16, old.size()));
    for (const Slot& slot : old) {
      if (slot.key != kFree) put(slot.key, slot.value);
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace kiv::store_internal

#endif  // KIV_PLATFORM_STORE_INTERNAL_KEY_INDEX_H_
