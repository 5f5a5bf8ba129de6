#include "kiv/message/model/message_model.h"

#include <algorithm>

#include "kiv/channel/model/archived_value.h"
#include "kiv/channel/model/import_values.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/time/iso8601.h"

namespace kiv {

bool isStorableReactionName(std::string_view name) {
  return !name.empty() && name.find(KivMessageModel::regexSeparator()) == std::string_view::npos;
}

const StoreObjectSchema& KivMessageModel::storeSchema() {
  static const StoreObjectSchema& schema =
      *new StoreObjectSchema(schemaBuilder("KivMessageModel")
                                 .indexed("_lastFetchTime")
                                 .string("messageId")
                                 .primaryKey("messageId")
                                 .string("channelId")
                                 .optional()
                                 .indexed()
                                 .string("userId")
                                 .optional()
                                 .indexed()
                                 .string("type")
                                 .optional()
                                 .string("parentId")
                                 .optional()
                                 .int64("childrenNumber")
                                 .defaultValue(0)
                                 .boolean("isDeleted")
                                 .bytes("data")
                                 .optional()
                                 .bytes("reactions")
                                 .optional()
                                 .date("createdAt")
                                 .optional()
                                 .date("editedAt")
                                 .optional()
                                 .int64("flagCount")
                                 .defaultValue(0)
                                 .int64("reactionsCount")
                                 .defaultValue(0)
                                 .int64("readByCount")
                                 .defaultValue(0)
                                 .int64("channelSegment")
                                 .indexed()
                                 .string("tags")
                                 .optional()
                                 .indexed()
                                 .string("myReactions")
                                 .optional()
                                 .defaultValue("")
                                 .indexed()
                                 .link("hashFlag", "KivHashFlagModel")
                                 .int32("cachedIsFlagByMe")
                                 .defaultValue(0)
                                 .int64("syncState")
                                 .defaultValue(0)
                                 // Opening the store finds the echoes a restart left
                                 // unsent through this, not by reading every message.
                                 .indexed()
                                 // A channel's list, read from this in its order instead of
                                 // sorted: forwards oldest first, backwards newest first
                                 // (ties on the time by segment, then id, in that direction).
                                 .sortIndex({{"channelId", true},
                                             {"createdAt", true},
                                             {"channelSegment", true},
                                             {"messageId", true}})
                                 .build<KivMessageModel>());
  return schema;
}

// Holds the same seven defaults as the defaultValue() calls in storeSchema(); change both
// together.
nlohmann::json KivMessageModel::defaultPropertyValues() {
  return {{"syncState", 0},   {"childrenNumber", 0},   {"flagCount", 0},   {"reactionsCount", 0},
          {"readByCount", 0}, {"cachedIsFlagByMe", 0}, {"myReactions", ""}};
}

std::vector<std::string> KivMessageModel::sortArrayOfStrings(std::vector<std::string> strings) {
  std::sort(strings.begin(), strings.end());
  return strings;
}

// Sorting gives the same text for the same strings in any order: {"b", "", "a"} becomes "a##b".
// Empty strings must go first, because an empty joined is what marks the first entry, and they
// would otherwise add stray separators. Duplicates are kept.
std::string KivMessageModel::convertArrayToString(std::vector<std::string> strings) {
  std::erase(strings, std::string());
  std::string joined;
  for (const auto& entry : sortArrayOfStrings(std::move(strings))) {
    if (!joined.empty()) joined += regexSeparator();
    joined += entry;
  }
  return joined;
}

// Matches the separator as literal text, not as a pattern. For "a##b" the loop finds it at 1,
// pushes "a" and moves start to 3; the push after the loop adds "b". That last push always runs,
// so the result has at least one piece, and callers that want no entries for "" must test for it
// first.
std::vector<std::string> KivMessageModel::convertStringToArray(const std::string& text) {
  const std::string_view separator = regexSeparator();
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos;
       start = at + separator.size()) {
    pieces.push_back(text.substr(start, at - start));
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::optional<nlohmann::json> KivMessageModel::dataValue() const {
  auto bytes = data();
  if (!bytes) return std::nullopt;
  return unarchivedValue(*bytes);
}

void KivMessageModel::setDataValue(const std::optional<nlohmann::json>& v) {
  // None writes an empty StoreValue, while an empty dictionary is still archived, so the two stay
  // distinct.
  setValue(index("data"), v ? StoreValue(archivedValue(*v)) : StoreValue());
}

void KivMessageModel::setReactionsValue(const std::optional<nlohmann::json>& v) {
  setValue(index("reactions"), v ? StoreValue(archivedValue(*v)) : StoreValue());
}

std::optional<nlohmann::json> KivMessageModel::reactionsValue() const {
  auto bytes = reactions();
  if (!bytes) return std::nullopt;
  return unarchivedValue(*bytes);
}

std::shared_ptr<KivMessageModel> KivMessageModel::kivCreateOrUpdateInStore(
    Store& store, const nlohmann::json& json, StoreAlsoSet alsoSet, std::optional<Error>* error) {
  auto messageId = json.is_object() ? json::stringAt(json, "messageId") : std::nullopt;
  if (!messageId || messageId->empty()) {
    if (error) {
      *error = storeError(StoreErrorCode::missingPrimaryKey, "KivMessageModel: no messageId");
    }
    return nullptr;
  }
  // Remembered before anything is written: the flag rule compares with it.
  auto flagRule = KivHashFlagImport::before(store, storeSchema(), messageId);

  nlohmann::json copy = json;
  // Set by the flag rule, by the caller, and by the import itself.
  for (const char* key : {"hashFlag", "syncState", "cachedIsFlagByMe", "_lastFetchTime"}) {
    copy.erase(key);
  }
  for (const char* key : {"data", "reactions"}) {
    auto it = copy.find(key);
    if (it == copy.end()) continue;
    if (it->is_object()) {
      *it = nlohmann::json::binary(archivedValue(*it));
    } else {
      copy.erase(it);
    }
  }
  for (const char* key : {"tags", "myReactions"}) {
    auto it = copy.find(key);
    if (it == copy.end()) continue;
    if (auto strings = json::asStringArray(&*it)) {
      if (std::string_view(key) == "myReactions") {
        std::erase_if(*strings,
                      [](const std::string& name) { return !isStorableReactionName(name); });
      }
      *it = convertArrayToString(std::move(*strings));
    } else {
      copy.erase(it);
    }
  }
  // Dates that do not parse are dropped here too, so that the stored date stays.
  dropValuesOfWrongKind(storeSchema(), copy);
  dropCountsOutOfRange(
      copy, {"channelSegment", "childrenNumber", "flagCount", "reactionsCount", "readByCount"});
  KivHashFlagImport::prepareImport(json, copy);

  auto record = KivStoreModel::kivCreateOrUpdateInStore<KivMessageModel>(store, copy,
                                                                         std::move(alsoSet), error);
  if (!record) return nullptr;
  flagRule.apply(store, *record, json);
  return record;
}

}  // namespace kiv
