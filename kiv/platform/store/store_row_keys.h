#ifndef KIV_PLATFORM_STORE_STORE_ROW_KEYS_H_
#define KIV_PLATFORM_STORE_STORE_ROW_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

namespace kiv {

// The row keys of a result in its order, as of one moment. A list never changes: a
// result that moves on makes a new one, which shares with this one every run of keys
// the change left alone, so holding on to a list costs nothing however large it is,
// and making the next one costs what changed.
class StoreRowKeys {
 public:
  using Run = std::vector<int64_t>;

  StoreRowKeys() = default;
  explicit StoreRowKeys(std::vector<int64_t> keys);
  // Runs in order; empty runs are left out.
  explicit StoreRowKeys(std::vector<std::shared_ptr<const Run>> runs);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The key at `index`, which must be below size().
  int64_t operator[](size_t index) const;
  std::vector<int64_t> toVector() const;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = int64_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const int64_t*;
    using reference = const int64_t&;

    const_iterator() = default;
    reference operator*() const { return (*keys_->runs_[run_])[offset_]; }
    const_iterator& operator++() {
      if (++offset_ == keys_->runs_[run_]->size()) {
        ++run_;
        offset_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.run_ == b.run_ && a.offset_ == b.offset_;
    }
    friend bool operator!=(const const_iterator& a, const const_iterator& b) { return !(a == b); }

   private:
    friend class StoreRowKeys;
    const_iterator(const StoreRowKeys* keys, size_t run) : keys_(keys), run_(run) {}
    const StoreRowKeys* keys_ = nullptr;
    size_t run_ = 0, offset_ = 0;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, runs_.size()); }

  // The same keys in the same order (runs shared by both are not compared).
  friend bool operator==(const StoreRowKeys& a, const StoreRowKeys& b);
  friend bool operator!=(const StoreRowKeys& a, const StoreRowKeys& b) { return !(a == b); }
  friend bool operator==(const StoreRowKeys& a, const std::vector<int64_t>& b);
  friend bool operator!=(const StoreRowKeys& a, const std::vector<int64_t>& b) { return !(a == b); }

 private:
  std::vector<std::shared_ptr<const Run>> runs_;
  std::vector<size_t> starts_;  // index of each run's first key
  size_t size_ = 0;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_STORE_STORE_ROW_KEYS_H_
