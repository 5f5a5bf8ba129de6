#ifndef KIV_PLATFORM_CACHE_CACHE_OBJECT_H_
#define KIV_PLATFORM_CACHE_CACHE_OBJECT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace kiv {

namespace cache_internal {
class DiskTier;
}  // namespace cache_internal

// How one value type is kept by the object cache. Specialise it for each type the
// cache holds; the tag names the type in disk files, so it must be unique and stable:
//
//   template <> struct CacheCodec<Thing> {
//     static constexpr std::string_view kTag = "thing";
//     static void encode(const Thing& value, std::vector<uint8_t>& out);  // appends
//     // null if malformed
//     static std::shared_ptr<const Thing> decode(std::span<const uint8_t> data);
//     static std::size_t cost(const Thing& value);  // bytes held in memory
//   };
//
// A type whose value is its own encoding (bytes) may also declare these, so that large
// values are written and read without a copy beside them:
//
//     static std::span<const uint8_t> view(const Thing& value);  // the encoding in place
//     static std::shared_ptr<const Thing> adopt(std::vector<uint8_t>&& file,
//                                               std::size_t offset, std::size_t size);
template <class T>
struct CacheCodec;

// The type-erased form of a codec that the cache works with.
struct CacheType {
  std::string_view tag;
  void (*encode)(const void* value, std::vector<uint8_t>& out);
  std::shared_ptr<const void> (*decode)(std::span<const uint8_t> data);
  std::size_t (*cost)(const void* value);
  // Null unless the codec has them.
  std::span<const uint8_t> (*view)(const void* value) = nullptr;
  // Makes the value from the bytes at [offset, offset + size) of a whole file read into
  // memory, taking the file's buffer over.
  std::shared_ptr<const void> (*adopt)(std::vector<uint8_t>&& file, std::size_t offset,
                                       std::size_t size) = nullptr;
};

template <class T>
const CacheType& cacheTypeOf() {
  static const CacheType type = [] {
    CacheType made{
        CacheCodec<T>::kTag,
        [](const void* value, std::vector<uint8_t>& out) {
          CacheCodec<T>::encode(*static_cast<const T*>(value), out);
        },
        [](std::span<const uint8_t> data) -> std::shared_ptr<const void> {
          return CacheCodec<T>::decode(data);
        },
        [](const void* value) { return CacheCodec<T>::cost(*static_cast<const T*>(value)); },
    };
    if constexpr (requires(const T& value) { CacheCodec<T>::view(value); }) {
      made.view = [](const void* value) {
        return CacheCodec<T>::view(*static_cast<const T*>(value));
      };
      made.adopt = [](std::vector<uint8_t>&& file, std::size_t offset,
                      std::size_t size) -> std::shared_ptr<const void> {
        return CacheCodec<T>::adopt(std::move(file), offset, size);
      };
    }
    return made;
  }();
  return type;
}

// One immutable cached value of any cached type, shared between the cache and its
// readers. Empty stands for a miss.
class CacheObject {
 public:
  CacheObject() = default;

  template <class T>
  static CacheObject make(std::shared_ptr<const T> value) {
    if (!value) return {};
    return CacheObject(std::move(value), &cacheTypeOf<T>());
  }

  // The value when it is a T, else null: one key may hold values of different types.
  template <class T>
  std::shared_ptr<const T> as() const {
    if (!is<T>()) return nullptr;
    return std::static_pointer_cast<const T>(value_);
  }
  template <class T>
  bool is() const {
    return type_ != nullptr && type_->tag == CacheCodec<T>::kTag;
  }

  explicit operator bool() const { return value_ != nullptr; }
  const CacheType* type() const { return type_; }
  const std::shared_ptr<const void>& value() const { return value_; }

 private:
  friend class cache_internal::DiskTier;  // makes objects from decoded files
  CacheObject(std::shared_ptr<const void> value, const CacheType* type)
      : value_(std::move(value)), type_(value_ ? type : nullptr) {}

  std::shared_ptr<const void> value_;
  const CacheType* type_ = nullptr;
};

// Raw bytes (downloaded files), kept as they are.
template <>
struct CacheCodec<std::vector<uint8_t>> {
  static constexpr std::string_view kTag = "bytes";
  static void encode(const std::vector<uint8_t>& value, std::vector<uint8_t>& out);
  static std::shared_ptr<const std::vector<uint8_t>> decode(std::span<const uint8_t> data);
  static std::size_t cost(const std::vector<uint8_t>& value) { return value.size(); }
  static std::span<const uint8_t> view(const std::vector<uint8_t>& value) { return value; }
  static std::shared_ptr<const std::vector<uint8_t>> adopt(std::vector<uint8_t>&& file,
                                                           std::size_t offset, std::size_t size);
};

}  // namespace kiv

#endif  // KIV_PLATFORM_CACHE_CACHE_OBJECT_H_
