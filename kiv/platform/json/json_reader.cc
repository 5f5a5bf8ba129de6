/*
 * Turns loosely typed JSON into typed optionals and guards parsing against deep nesting. The
 * readers take a pointer that may be null, so the result of member can go straight into them and
 * an absent key reads as none. asInt and asBool are lenient and convert numbers and text, while
 * exactInt accepts integers only. Both parse functions scan the raw text for depth before the
 * library builds a value, and differ only in whether they report the place of failure.
 */
#include "kiv/platform/json/json_reader.h"

#include <algorithm>
#include <limits>

namespace kiv::json {

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  // The result points into value, so it is good only while value lives and is not changed.
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> asString(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

std::optional<int64_t> exactInt(const Json* value) {
  if (!value) return std::nullopt;
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and
  // reading a large one as int64_t would wrap to a negative number.
  if (value->is_number_unsigned()) {
    auto u = value->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  return std::nullopt;
}

namespace {

constexpr int64_t kIntMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kIntMin = std::numeric_limits<int64_t>::min();

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The leading decimal integer of text: white space, an optional sign, digits; whatever
// follows is ignored. None without a digit.
std::optional<int64_t> leadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !isDigit(text[i])) return std::nullopt;
  // Accumulated as a negative number, whose range is the larger one.
  int64_t value = 0;
  bool saturated = false;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    int digit = text[i] - '0';
    // Tests before multiplying, since signed overflow is undefined. Division cuts toward zero,
    // which gives the exact limit: with value at -922337203685477580, a digit 8 passes and lands
    // on kIntMin, while a digit 9 makes the limit -922337203685477579 and saturates.
    if (value < (kIntMin + digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (negative) return saturated ? kIntMin : value;
  // kIntMin has no positive counterpart, so "9223372036854775808" ends at kIntMax instead of
  // overflowing in the negation.
  if (saturated || value == kIntMin) return kIntMax;
  return -value;
}

int64_t truncated(double d) {
  // The literal rounds up to 2^63 as a double, so >= catches the first value that no longer fits.
  // Casting such a value would be undefined.
  if (d >= 9223372036854775807.0) return kIntMax;
  if (d <= -9223372036854775808.0) return kIntMin;
  return static_cast<int64_t>(d);
}

}  // namespace

std::optional<int64_t> asInt(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    return static_cast<int64_t>(std::min<uint64_t>(value->get<uint64_t>(), kIntMax));
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  if (value->is_number_float()) return truncated(value->get<double>());
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_string()) return leadingInteger(value->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> asDouble(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<bool> asBool(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  if (!value->is_string()) return std::nullopt;
  std::string_view text = value->get_ref<const std::string&>();
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == 'Y' || text[i] == 'y' || text[i] == 'T' || text[i] == 't')) {
    return true;
  }
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i >= text.size() || !isDigit(text[i])) return std::nullopt;
  while (i < text.size() && text[i] == '0') ++i;
  // The zeros are already skipped, so a digit here is not zero: "0010" stops at the 1 and is true,
  // "-000" runs out and is false.
  return i < text.size() && isDigit(text[i]);
}

const Json* asObject(const Json* value) { return value && value->is_object() ? value : nullptr; }

const Json* asArray(const Json* value) { return value && value->is_array() ? value : nullptr; }

std::optional<std::vector<std::string>> asStringArray(const Json* value) {
  if (!asArray(value)) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(value->size());
  for (const auto& entry : *value) {
    // One entry of another type rejects the whole array; the strings gathered so far are dropped.
    if (!entry.is_string()) return std::nullopt;
    strings.push_back(entry.get<std::string>());
  }
  return strings;
}

namespace {

// The offset of the first bracket that opens a level beyond kMaxDepth, found without
// parsing: brackets inside strings do not count. For text that is JSON this is its
// nesting exactly; for text that is not, the parser refuses it anyway.
std::optional<size_t> tooDeepAt(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote among them
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Json> parse(std::string_view text) {
  if (tooDeepAt(text)) return std::nullopt;
  // With exceptions off, a failed parse comes back as a discarded value, which must not reach the
  // caller.
  Json result = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (result.is_discarded()) return std::nullopt;
  return result;
}

std::optional<Json> parseWithError(std::string_view text, Error* error) {
  if (auto at = tooDeepAt(text)) {
    if (error) *error = Error{kJsonErrorDomain, kNotJSON, Json{{"byte", *at}}};
    return std::nullopt;
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    // parse_error derives from Json::exception, so it has to be caught first to keep its byte
    // position.
    if (error) *error = Error{kJsonErrorDomain, kNotJSON, Json{{"byte", e.byte}}};
  } catch (const Json::exception&) {
    // Other failures carry no position, such as the out_of_range thrown for a number like 1e999,
    // so byte is 0.
    if (error) *error = Error{kJsonErrorDomain, kNotJSON, Json{{"byte", 0}}};
  }
  return std::nullopt;
}

}  // namespace kiv::json
