#ifndef KIV_PLATFORM_STORE_STORE_OBJECT_H_
#define KIV_PLATFORM_STORE_STORE_OBJECT_H_

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv/platform/error/error.h"
#include "kiv/platform/store/store_notification_token.h"
#include "kiv/platform/store/store_schema.h"
#include "kiv/platform/store/store_value.h"

namespace kiv {

namespace store_internal {
class StoreCore;
}

// The base of every record class. A record is either unmanaged (made with
// std::make_shared, holding its own values until Store::add) or a live handle on one
// row of a store:
// - getters read the current value; the values of the row are cached until the next
//   commit on the file (or the next mutation of this handle's own write), so a warm
//   read costs an atomic load and a comparison, and never touches SQLite;
// - setters write through, and only inside a write transaction of the record's store
//   (elsewhere they throw std::invalid_argument, a programming error);
// - once the row is deleted isInvalidated() is true and getters read empty values.
// A managed record is used only on its store's thread or queue.
//
// Record classes derive through StoreRecord<Derived, Base> and declare
//   static const StoreObjectSchema& storeSchema();
class StoreObject : public std::enable_shared_from_this<StoreObject> {
 public:
  using Callback =
      std::function<void(bool deleted, const std::vector<std::string>& changedProperties,
                         const std::optional<Error>& error)>;

  StoreObject() = default;
  virtual ~StoreObject();
  StoreObject(const StoreObject&) = delete;
  StoreObject& operator=(const StoreObject&) = delete;

  virtual const StoreObjectSchema& objectSchema() const = 0;

  bool isManaged() const { return core_ != nullptr; }
  // True once the row of a managed record was deleted. Unmanaged records: false.
  bool isInvalidated() const;
  // The row key in its table; 0 for an unmanaged record.
  int64_t storeKey() const { return key_; }
  // Whether this is a live handle of the store `core`.
  bool belongsTo(const store_internal::StoreCore* core) const { return core_.get() == core; }

  // Generic access, by property index (StoreObjectSchema order) or name.
  const StoreValue& value(int index) const;
  const StoreValue& value(std::string_view name) const {
    return value(objectSchema().indexOf(name));
  }
  void setValue(int index, StoreValue value);
  void setValue(std::string_view name, StoreValue v) {
    setValue(objectSchema().indexOf(name), std::move(v));
  }
  // Several values (by index) in one row write; each is checked as setValue checks it,
  // all before any is written.
  void setValues(std::vector<std::pair<int, StoreValue>> values);

  // Typed reads; a none (or a deleted row) reads as the kind's empty value.
  std::string stringValue(int index) const;
  std::optional<std::string> optionalStringValue(int index) const;
  bool boolValue(int index) const;
  int64_t intValue(int index) const;
  double doubleValue(int index) const;
  std::optional<StoreDate> dateValue(int index) const;
  std::optional<StoreBytes> bytesValue(int index) const;
  std::optional<nlohmann::json> jsonValue(int index) const;
  StoreStringList stringListValue(int index) const;
  // The linked record, or null.
  std::shared_ptr<StoreObject> linkValue(int index) const;
  template <class T>
  std::shared_ptr<T> linkValueAs(int index) const {
    return std::dynamic_pointer_cast<T>(linkValue(index));
  }
  // Links to a record of the target class; an unmanaged target is added first.
  void setLink(int index, const std::shared_ptr<StoreObject>& target);

  // Single-record notifications, on the store's queue: no initial call; after each
  // commit that wrote a property of the row, (false, names of those properties); after
  // its deletion, once, (true, {}). Managed records only (else an invalid token).
  StoreNotificationToken observe(Callback callback) const;

 private:
  friend class store_internal::StoreCore;
  bool cacheIsWarm() const {
    return frozen_ || (cacheVersion_ == committedVersion_->load(std::memory_order_acquire) &&
                       cacheEpoch_ == *localEpoch_);
  }
  void reload() const;

  // Managed state.
  std::shared_ptr<store_internal::StoreCore> core_;
  int table_ = -1;
  int64_t key_ = 0;
  const std::atomic<uint64_t>* committedVersion_ = nullptr;
  const uint64_t* localEpoch_ = nullptr;
  mutable uint64_t cacheVersion_ = ~0ull;
  mutable uint64_t cacheEpoch_ = ~0ull;
  mutable bool invalidated_ = false;
  // Reads keep the values the row had when the record was made, whatever is committed
  // later, until the record's own setters write it (a live list's row as last delivered).
  bool frozen_ = false;
  // Values: the row cache when managed, the record's own values when unmanaged.
  mutable std::vector<StoreValue> values_;
  // Unmanaged links: the targets, by property index.
  std::vector<std::pair<int, std::shared_ptr<StoreObject>>> pendingLinks_;
};

// CRTP helper that wires a record class to its schema:
//   class KivUserModel : public StoreRecord<KivUserModel, KivStoreModel> {
//    public:
//     static const StoreObjectSchema& storeSchema();
//     std::string userId() const { static const int i = index("userId"); return stringValue(i); }
//   };
template <class Derived, class Base = StoreObject>
class StoreRecord : public Base {
 public:
  const StoreObjectSchema& objectSchema() const override { return Derived::storeSchema(); }

 protected:
  static int index(std::string_view name) { return Derived::storeSchema().indexOf(name); }
};

}  // namespace kiv

#endif  // KIV_PLATFORM_STORE_STORE_OBJECT_H_
