// The JSON readers: the non-throwing parses every answer and event of the service goes
// through, and the typed reads made on what they give.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/socketio/packet_codec.h"

namespace json = kiv::json;

namespace {

// Every typed read on every member, the way the imports and replies read values.
void readAll(const json::Json& value) {
  for (const json::Json* item : {&value, json::asObject(&value), json::asArray(&value)}) {
    (void)json::asString(item);
    (void)json::asInt(item);
    (void)json::exactInt(item);
    (void)json::asDouble(item);
    (void)json::asBool(item);
  }
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      KIV_FUZZ_CHECK(json::member(value, key) != nullptr);
      (void)json::stringAt(value, key);
      (void)json::intAt(value, key);
      (void)json::doubleAt(value, key);
      (void)json::boolAt(value, key);
      (void)json::objectAt(value, key);
      (void)json::arrayAt(value, key);
    }
  }
}

// Nesting of arrays and objects; the scalar at the top is depth 0.
int depth(const json::Json& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const auto& item : value) deepest = std::max(deepest, depth(item));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = kiv::fuzz::asText(data, size);
  auto parsed = json::parse(text);
  kiv::Error error;
  auto withError = json::parseWithError(text, &error);
  // The two parses agree on what is JSON.
  KIV_FUZZ_CHECK(parsed.has_value() == withError.has_value());
  if (!parsed) {
    KIV_FUZZ_CHECK(error.domain == json::kJsonErrorDomain && error.code == json::kNotJSON);
    return 0;
  }
  KIV_FUZZ_CHECK(*parsed == *withError);
  // What goes on from a parse can be copied and destroyed without deep recursion.
  KIV_FUZZ_CHECK(depth(*parsed) <= json::kMaxDepth);
  readAll(*parsed);
  if (parsed->is_object() || parsed->is_array()) {
    for (const auto& item : *parsed) readAll(item);
  }
  // Values are copied into completions and written back out as text.
  json::Json copy = *parsed;
  (void)kiv::socketio::dumpJSON(copy);
  return 0;
}
