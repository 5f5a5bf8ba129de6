#ifndef KIV_PLATFORM_JSON_JSON_READER_H_
#define KIV_PLATFORM_JSON_JSON_READER_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/platform/error/error.h"

// Non-throwing, typed reads of JSON values. The service's answers are outside
// input: a value that is absent or of another type reads as none, never as an
// exception or a crash.
namespace kiv::json {

using Json = nlohmann::json;

// The member `key` of an object, or null when `value` is no object or lacks the key.
const Json* member(const Json& value, std::string_view key);

std::optional<std::string> asString(const Json* value);
// An integer read the way the service's own clients read one, so that a value sent as
// text means the same as the number: a number converts (a fraction is cut off toward
// zero, true is 1 and false 0, values beyond int64 saturate), and so does text that
// begins with a decimal integer after optional white space and sign ("403", " -7", "12px"
// is 12; beyond int64 it saturates). Other text and other kinds read as none.
std::optional<int64_t> asInt(const Json* value);
// A boolean read the same way: a number is true when it is not zero; text is true when
// it begins (after white space) with "Y", "y", "T" or "t", or is a decimal number whose
// digits are not all zeros ("1", "+01"), and false when it is a number made of zeros
// ("0", "-000"). Other text and other kinds read as none.
std::optional<bool> asBool(const Json* value);
// Integer numbers only, for formats that are strict about their types: a float, a bool,
// text or an unsigned value beyond int64 reads as none.
std::optional<int64_t> exactInt(const Json* value);
// Any number.
std::optional<double> asDouble(const Json* value);
// The value itself when it is an object (or array), else null.
const Json* asObject(const Json* value);
const Json* asArray(const Json* value);
// The strings of an array that holds strings only; none for anything else.
std::optional<std::vector<std::string>> asStringArray(const Json* value);

inline std::optional<std::string> stringAt(const Json& v, std::string_view key) {
  return asString(member(v, key));
}
inline std::optional<int64_t> intAt(const Json& v, std::string_view key) {
  return asInt(member(v, key));
}
inline std::optional<double> doubleAt(const Json& v, std::string_view key) {
  return asDouble(member(v, key));
}
inline std::optional<bool> boolAt(const Json& v, std::string_view key) {
  return asBool(member(v, key));
}
inline const Json* objectAt(const Json& v, std::string_view key) {
  return asObject(member(v, key));
}
inline const Json* arrayAt(const Json& v, std::string_view key) { return asArray(member(v, key)); }

// Counts and positions from outside (member and message counts, segments, read
// positions) are taken only in 0 to 2^53, the integers a JSON number holds exactly:
// anything else is no count at all.
inline constexpr int64_t kMaxCount = int64_t{1} << 53;
inline bool isCount(int64_t value) { return value >= 0 && value <= kMaxCount; }
// The integer at `key` (read as intAt does) when it is a count, else none.
inline std::optional<int64_t> countAt(const Json& v, std::string_view key) {
  auto value = intAt(v, key);
  return value && isCount(*value) ? value : std::nullopt;
}

// The deepest nesting of arrays and objects that parse accepts. Copying, comparing and
// writing out a value recurse once per level, so a deeper document from outside could
// exhaust the stack wherever the value goes next; the service never nests this deep.
inline constexpr int kMaxDepth = 128;

// Parses text without throwing; none for anything that is not JSON and for JSON nested
// deeper than kMaxDepth. Every parse of outside input goes through here.
std::optional<Json> parse(std::string_view text);

// The domain of the error parseWithError reports; its code is kNotJSON and its
// information {"byte": the offset at which reading failed}.
inline constexpr const char* kJsonErrorDomain = "KivJSON";
inline constexpr int64_t kNotJSON = 1;
// Like parse; on failure *error (when given) tells where the text stopped being JSON
// (for a document nested too deep, the bracket that went past kMaxDepth).
std::optional<Json> parseWithError(std::string_view text, Error* error);

}  // namespace kiv::json

#endif  // KIV_PLATFORM_JSON_JSON_READER_H_
