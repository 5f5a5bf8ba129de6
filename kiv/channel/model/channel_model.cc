#include "kiv/channel/model/channel_model.h"

#include <algorithm>
#include <limits>

#include "kiv/channel/model/archived_value.h"
#include "kiv/channel/model/import_values.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/time/iso8601.h"

namespace kiv {
namespace {

// The service date at `key`, or none; a value that is no date is removed from `copy`,
// so that the stored date stays.
std::optional<StoreDate> takeDate(nlohmann::json& copy, const char* key) {
  auto it = copy.find(key);
  if (it == copy.end()) return std::nullopt;
  // Stays empty for a number, a boolean or null, so those are erased below just like a text that
  // does not parse.
  std::optional<StoreDate> date;
  if (it->is_string()) {
    date = kivDateFromISO8601String(std::string_view(it->get_ref<const std::string&>()));
  }
  if (!date) copy.erase(it);
  return date;
}

}  // namespace

const StoreObjectSchema& KivChannelModel::storeSchema() {
  static const StoreObjectSchema& schema =
      *new StoreObjectSchema(schemaBuilder("KivChannelModel")
                                 .string("channelId")
                                 .primaryKey("channelId")
                                 .boolean("isDistinct")
                                 .boolean("isMuted")
                                 .boolean("isRateLimited")
                                 .string("type")
                                 .optional()
                                 .bytes("metadata")
                                 .optional()
                                 .string("displayName")
                                 .optional()
                                 .int64("memberCount")
                                 .int64("messageCount")
                                 .int64("readToSegment")
                                 .date("lastActivity")
                                 .optional()
                                 .indexed()  // newest activity first, read backwards
                                 .string("currentUserMembership")
                                 .defaultValue(StoreValue("none"))
                                 .string("tags")
                                 .optional()
                                 .indexed()
                                 .date("updatedAt")
                                 .optional()
                                 // the channel lists, newest activity first (ties by row key
                                 // in that direction)
                                 .sortIndex({{"lastActivity", false}})
                                 .build<KivChannelModel>());
  return schema;
}

std::vector<std::string> KivChannelModel::sortArrayOfStrings(std::vector<std::string> strings) {
  std::sort(strings.begin(), strings.end());
  return strings;
}

std::string KivChannelModel::convertArrayTagsToString(std::vector<std::string> tags) {
  std::string joined;
  // A flag decides on the separator, not joined.empty(): with the tags "" and "a", joined is still
  // empty when "a" comes, and testing it would give "a" instead of "##a".
  bool first = true;
  for (const auto& tag : sortArrayOfStrings(std::move(tags))) {
    if (!first) joined += regexSeparator();
    joined += tag;
    first = false;
  }
  return joined;
}

std::optional<std::vector<std::string>> KivChannelModel::convertStringTagsToArray(
    const std::optional<std::string>& tags) {
  if (!tags) return std::nullopt;
  const std::string_view separator = regexSeparator();
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at; (at = tags->find(separator, start)) != std::string::npos;
       start = at + separator.size()) {
    pieces.push_back(tags->substr(start, at - start));
  }
  // The rest after the last separator is a piece even when it is empty, so n separators give n + 1
  // pieces: "##" gives two empty ones.
  pieces.push_back(tags->substr(start));
  return pieces;
}

int64_t KivChannelModel::unreadCount() const {
  int64_t difference = 0;
  if (__builtin_sub_overflow(messageCount(), readToSegment(), &difference)) {
    // A subtraction overflows only when the two numbers have opposite signs, so comparing them
    // tells the direction: the largest messageCount with -1 read gives the maximum, the reverse
    // gives 0.
    return messageCount() > readToSegment() ? std::numeric_limits<int64_t>::max() : 0;
  }
  return std::max<int64_t>(difference, 0);
}

std::optional<nlohmann::json> KivChannelModel::metadataValue() const {
  auto bytes = metadata();
  if (!bytes) return std::nullopt;
  return unarchivedValue(*bytes);
}

std::shared_ptr<KivChannelModel> KivChannelModel::kivCreateOrUpdateInStore(
    Store& store, const nlohmann::json& json, std::optional<Error>* error) {
  auto channelId = json::stringAt(json, "channelId");
  // An empty id is no id: no call can act on such a channel.
  if (!channelId || channelId->empty()) {
    if (error) {
      *error = storeError(StoreErrorCode::missingPrimaryKey, "KivChannelModel: no channelId");
    }
    return nullptr;
  }
  nlohmann::json copy = json;
  const auto updatedAt = takeDate(copy, "updatedAt");
  const auto lastActivity = takeDate(copy, "lastActivity");
  if (auto it = copy.find("metadata"); it != copy.end()) {
    if (it->is_object()) {
      *it = nlohmann::json::binary(archivedValue(*it));
    } else {
      copy.erase(it);
    }
  }
  if (auto it = copy.find("tags"); it != copy.end()) {
    if (auto tags = json::asStringArray(&*it)) {
      *it = convertArrayTagsToString(std::move(*tags));
    } else {
      copy.erase(it);
    }
  }
  dropValuesOfWrongKind(storeSchema(), copy);
  dropCountsOutOfRange(copy, {"memberCount", "messageCount", "readToSegment"});

  if (auto stored = store.objectForPrimaryKey<KivChannelModel>(StoreValue(*channelId))) {
    const auto storedUpdatedAt = stored->updatedAt();
    if (updatedAt && storedUpdatedAt && *updatedAt < *storedUpdatedAt) return stored;
    copy["readToSegment"] = std::max(
        json::exactInt(json::member(copy, "readToSegment")).value_or(0), stored->readToSegment());
    // Leaving the key out keeps the stored date: the later one.
    const auto storedLastActivity = stored->lastActivity();
    if (storedLastActivity && (!lastActivity || *lastActivity <= *storedLastActivity)) {
      copy.erase("lastActivity");
    }
  }
  return KivStoreModel::kivCreateOrUpdateInStore<KivChannelModel>(store, copy, error);
}

}  // namespace kiv
