#ifndef KIV_PLATFORM_STORE_STORE_VALUE_H_
#define KIV_PLATFORM_STORE_STORE_VALUE_H_

#include <chrono>
#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kiv/platform/error/error.h"
#include "kiv/platform/store/store_date.h"

namespace kiv {

using StoreBytes = std::vector<uint8_t>;
using StoreStringList = std::vector<std::string>;

// The row key of a record in its table (SQLite rowid; never reused in a file).
struct StoreLink {
  int64_t key = 0;
  friend bool operator==(const StoreLink&, const StoreLink&) = default;
};

// The kinds of property a record class may declare.
enum class StorePropertyType {
  string,
  boolean,
  int32,
  int64,
  double_,
  date,
  bytes,
  json,
  stringList,
  link
};

const char* storePropertyTypeName(StorePropertyType type);

// One stored value, or none. A JSON-kind value holding JSON null is a value, not none.
class StoreValue {
 public:
  using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, StoreBytes,
                               StoreDate, nlohmann::json, StoreStringList, StoreLink>;

  StoreValue() = default;
  StoreValue(std::nullopt_t) {}
  StoreValue(bool v) : v_(v) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) StoreValue(I v) : v_(static_cast<int64_t>(v)) {}
  StoreValue(double v) : v_(v) {}
  StoreValue(const char* v) : v_(std::string(v)) {}
  StoreValue(std::string v) : v_(std::move(v)) {}
  StoreValue(std::string_view v) : v_(std::string(v)) {}
  StoreValue(const std::optional<std::string>& v) {
    if (v) v_ = *v;
  }
  StoreValue(StoreBytes v) : v_(std::move(v)) {}
  StoreValue(StoreDate v) : v_(v) {}
  StoreValue(StoreStringList v) : v_(std::move(v)) {}
  StoreValue(StoreLink v) : v_(v) {}
  // JSON values need the explicit maker: nlohmann::json converts from everything.
  static StoreValue json(nlohmann::json v) {
    StoreValue s;
    s.v_ = std::move(v);
    return s;
  }

  bool isNone() const { return std::holds_alternative<std::monostate>(v_); }
  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }

  friend bool operator==(const StoreValue& a, const StoreValue& b) { return a.v_ == b.v_; }

 private:
  Storage v_;
};

// The object database's own errors (domain "kiv.store"); SQLite failures use the
// domain "sqlite" with SQLite's extended result code and {"message": text}.
enum class StoreErrorCode : int64_t {
  invalidValue = 1,       // a value of the wrong type for its property
  missingPrimaryKey = 2,  // an import without the class's primary key
  unknownClass = 3,       // a class that the store was not opened with
  primaryKeyExists = 4,   // add() without update of a key that is stored
  schemaMismatch = 5,     // the file's schema differs and deletion was not allowed
  notInWrite = 6,         // a mutation outside a write transaction
  invalidObject = 7,      // a deleted or foreign record
  openFailed = 8,         // the file could not be opened or made
};

Error storeError(StoreErrorCode code, std::string message);

}  // namespace kiv

#endif  // KIV_PLATFORM_STORE_STORE_VALUE_H_
