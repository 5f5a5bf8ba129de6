/*
 * Implements error information as a shared, immutable JSON value, with a null pointer for none,
 * plus its comparison and printing.
 */
#include "kiv/platform/error/error.h"

#include <nlohmann/json.hpp>
#include <ostream>

namespace kiv {

ErrorInfo::ErrorInfo(const nlohmann::json& value) {
  if (!value.is_null()) value_ = std::make_shared<const nlohmann::json>(value);
}

const nlohmann::json& ErrorInfo::json() const {
  static const nlohmann::json kNone;
  return value_ ? *value_ : kNone;
}

std::string ErrorInfo::dump() const { return json().dump(); }

bool operator==(const ErrorInfo& a, const ErrorInfo& b) {
  // Skips the deep comparison when both share one value or both have none.
  if (a.value_ == b.value_) return true;
  return a.json() == b.json();
}

std::ostream& operator<<(std::ostream& os, const Error& e) {
  os << e.domain << ' ' << e.code;
  if (!e.userInfo.is_null()) os << ' ' << e.userInfo.dump();
  return os;
}

}  // namespace kiv
