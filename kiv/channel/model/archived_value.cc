#include "kiv/channel/model/archived_value.h"

#include <string_view>

#include "kiv/platform/json/json_reader.h"

namespace kiv {

StoreBytes archivedValue(const nlohmann::json& value) {
  // Replacement characters for invalid UTF-8 rather than an exception from dump().
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return StoreBytes(text.begin(), text.end());
}

std::optional<nlohmann::json> unarchivedValue(const StoreBytes& bytes) {
  return json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace kiv
