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

// A map from row keys to small values (never kNone) that is a flat array by key while
// the keys are dense, as a table's row keys mostly are (SQLite counts them up from 1): a
// quarter of a KeyIndex's memory per key, filled and read without hashing. Keys spread
// wider than kSpread slots per key move it to a KeyIndex.
class RowKeyIndex {
 public:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

  // Empties the index and makes room for `expected` keys from `minKey` to `maxKey`.
  void reset(size_t expected, int64_t minKey, int64_t maxKey) {
    size_ = 0;
    hashed_ = KeyIndex();
    direct_.clear();
    dense_ = expected == 0 || fits(minKey, maxKey, expected);
    if (!dense_) {
      hashed_.reset(expected);
      return;
    }
    base_ = expected == 0 ? 0 : minKey;
    if (expected > 0) direct_.assign(static_cast<size_t>(maxKey - minKey) + 1, kNone);
  }
  size_t size() const { return dense_ ? size_ : hashed_.size(); }

  const uint32_t* find(int64_t key) const {
    if (!dense_) return hashed_.find(key);
    if (key < base_ || static_cast<uint64_t>(key - base_) >= direct_.size()) return nullptr;
    const uint32_t& value = direct_[static_cast<size_t>(key - base_)];
    return value == kNone ? nullptr : &value;
  }
  // Inserts or overwrites, growing as needed.
  void insert(int64_t key, uint32_t value) {
    if (dense_ && direct_.empty()) {
      base_ = key;
      direct_.assign(1, kNone);
    }
    if (dense_ && !reach(key)) spread();
    if (!dense_) {
      hashed_.insert(key, value);
      return;
    }
    uint32_t& slot = direct_[static_cast<size_t>(key - base_)];
    if (slot == kNone) ++size_;
    slot = value;
  }
  void erase(int64_t key) {
    if (!dense_) {
      hashed_.erase(key);
      return;
    }
    if (key < base_ || static_cast<uint64_t>(key - base_) >= direct_.size()) return;
    uint32_t& slot = direct_[static_cast<size_t>(key - base_)];
    if (slot == kNone) return;
    slot = kNone;
    --size_;
  }

 private:
  static constexpr int64_t kSpread = 4;

  static bool fits(int64_t minKey, int64_t maxKey, size_t keys) {
    return minKey <= maxKey &&
           static_cast<uint64_t>(maxKey - minKey) / kSpread < std::max<uint64_t>(keys, 16);
  }
  // Makes the array reach `key` if the keys stay dense; false if they would not.
  bool reach(int64_t key) {
    const int64_t last = base_ + static_cast<int64_t>(direct_.size()) - 1;
    if (key >= base_ && key <= last) return true;
    const int64_t low = std::min(key, base_), high = std::max(key, last);
    if (!fits(low, high, size_ + 1)) return false;
    if (key < base_) {
      // Rare (row keys grow): room at the front, as far again as the array reaches.
      const size_t more = static_cast<size_t>(base_ - key) + direct_.size() / 2;
      const int64_t newBase = fits(base_ - static_cast<int64_t>(more), high, size_ + 1)
                                  ? base_ - static_cast<int64_t>(more)
                                  : key;
      direct_.insert(direct_.begin(), static_cast<size_t>(base_ - newBase), kNone);
      base_ = newBase;
    } else {
      // Half again at the end, for the keys that come next.
      const size_t needed = static_cast<size_t>(key - base_) + 1;
      size_t grown = std::max(needed, direct_.size() + direct_.size() / 2);
      if (!fits(base_, base_ + static_cast<int64_t>(grown) - 1, size_ + 1)) grown = needed;
      direct_.resize(grown, kNone);
    }
    return true;
  }
  // Moves every key to a KeyIndex.
  void spread() {
    hashed_.reset(size_ + 1);
    for (size_t i = 0; i < direct_.size(); ++i) {
      if (direct_[i] != kNone) hashed_.put(base_ + static_cast<int64_t>(i), direct_[i]);
    }
    direct_ = {};
    dense_ = false;
  }

  bool dense_ = true;
  int64_t base_ = 0;
  std::vector<uint32_t> direct_;
  size_t size_ = 0;  // keys in direct_
  KeyIndex hashed_;
};

}  // namespace kiv::store_internal

#endif  // KIV_PLATFORM_STORE_INTERNAL_KEY_INDEX_H_
