#include "kiv/feed/model/post_model.h"

#include <algorithm>

#include "kiv/channel/model/import_values.h"
#include "kiv/message/model/message_model.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/time/iso8601.h"

namespace kiv {
namespace {

bool isNonEmptyString(const std::optional<std::string>& s) { return s && !s->empty(); }

// A user's feed, first or last created first, read from an index in either order.
std::vector<StoreSortDescriptor> feedOrder(bool ascending) {
  return {{"targetId", true}, {"targetType", true}, {"createdAt", ascending}};
}

}  // namespace

const StoreObjectSchema& KivPostModel::storeSchema() {
  static const StoreObjectSchema& schema = *new StoreObjectSchema(schemaBuilder("KivPostModel")
                                                                      .string("postId")
                                                                      .primaryKey("postId")
                                                                      .string("postedUserId")
                                                                      .string("sharedUserId")
                                                                      .optional()
                                                                      .string("dataType")
                                                                      .optional()
                                                                      .string("targetType")
                                                                      .optional()
                                                                      .string("targetId")
                                                                      .optional()
                                                                      .int64("sharedCount")
                                                                      .date("createdAt")
                                                                      .optional()
                                                                      .indexed()
                                                                      .date("updatedAt")
                                                                      .optional()
                                                                      .indexed()
                                                                      .json("data")
                                                                      .optional()
                                                                      .json("metadata")
                                                                      .optional()
                                                                      .string("myReactions")
                                                                      .optional()
                                                                      .defaultValue("")
                                                                      .int64("reactionsCount")
                                                                      .json("reactions")
                                                                      .optional()
                                                                      .sortIndex(feedOrder(true))
                                                                      .sortIndex(feedOrder(false))
                                                                      .build<KivPostModel>());
  return schema;
}

std::vector<std::string> KivPostModel::sortArrayOfStrings(std::vector<std::string> strings) {
  std::sort(strings.begin(), strings.end());
  return strings;
}

std::string KivPostModel::convertArrayToString(const std::vector<std::string>& strings) {
  std::vector<std::string> kept;
  for (const auto& s : strings) {
    if (!s.empty()) kept.push_back(s);
  }
  std::string out;
  for (const auto& s : sortArrayOfStrings(std::move(kept))) {
    // out is empty only before the first name, because empty names were dropped above; a kept ""
    // would sort first and get no separator after it. {"z", "", "y", ""} becomes {"y", "z"} and
    // then "y##z".
    if (!out.empty()) out += regexSeparator();
    out += s;
  }
  return out;
}

std::vector<std::string> KivPostModel::convertStringToArray(const std::string& string) {
  const std::string separator = regexSeparator();
  std::vector<std::string> out;
  size_t start = 0;
  // Each round takes the text up to the next separator and moves start past it. In "a##b##c" the
  // separators are at 1 and 4, so start goes 0, 3, 6 and "c" is left for the line after the loop.
  for (size_t at; (at = string.find(separator, start)) != std::string::npos;
       start = at + separator.size()) {
    out.push_back(string.substr(start, at - start));
  }
  // Added even when nothing is left, so the answer is never an empty list: "" gives one empty
  // string. A caller that wants no names for "" must test for it first.
  out.push_back(string.substr(start));
  return out;
}

std::shared_ptr<KivPostModel> KivPostModel::kivCreateOrUpdateInStore(Store& store,
                                                                     const nlohmann::json& json,
                                                                     std::optional<Error>* error) {
  const auto reject = [error](const char* reason) -> std::shared_ptr<KivPostModel> {
    if (error) *error = storeError(StoreErrorCode::missingPrimaryKey, reason);
    return nullptr;
  };
  auto postId = json::stringAt(json, "postId");
  if (!isNonEmptyString(postId)) return reject("KivPostModel: no postId");
  auto stored = store.objectForPrimaryKey<KivPostModel>(StoreValue(*postId));
  auto postedUserId = json::stringAt(json, "postedUserId");
  // The author is required: a post is never made without one, nor with an empty one.
  if (!stored && !isNonEmptyString(postedUserId)) return reject("KivPostModel: no postedUserId");

  nlohmann::json copy = json;
  // An empty author is no author: an update carrying one keeps the stored author and the
  // target derived from it.
  if (postedUserId && postedUserId->empty()) {
    copy.erase("postedUserId");
    postedUserId.reset();
  }
  std::optional<StoreDate> updatedAt;
  for (const char* key : {"createdAt", "updatedAt"}) {
    auto it = copy.find(key);
    if (it == copy.end()) continue;
    auto date = it->is_string()
                    ? kivDateFromISO8601String(std::string_view(it->get_ref<const std::string&>()))
                    : std::nullopt;
    if (!date) {
      copy.erase(it);
    } else if (std::string_view(key) == "updatedAt") {
      updatedAt = date;
    }
  }
  if (!copy.contains("sharedCount")) copy["sharedCount"] = 0;
  dropCountsOutOfRange(copy, {"sharedCount", "reactionsCount"});
  // "data", "metadata" and "reactions" are stored as the JSON values they are.
  if (auto it = copy.find("myReactions"); it != copy.end()) {
    // Only an array of strings has the list format; anything else keeps the stored list.
    if (auto names = json::asStringArray(&*it)) {
      std::erase_if(*names, [](const std::string& name) { return !isStorableReactionName(name); });
      *it = convertArrayToString(*names);
    } else {
      copy.erase(it);
    }
  }
  if (!json.contains("targetId") && postedUserId) copy["targetId"] = *postedUserId;
  if (!json.contains("targetType")) copy["targetType"] = "user";
  // A value of the wrong kind is left out alone, so that the rest of the post is still
  // stored (the property keeps its stored value); null still clears an optional property.
  dropValuesOfWrongKind(storeSchema(), copy);

  if (stored && updatedAt) {
    // An older copy than the stored one is dropped; a stored post without a date has
    // nothing to keep.
    auto storedUpdatedAt = stored->updatedAt();
    if (storedUpdatedAt && *updatedAt < *storedUpdatedAt) return stored;
  }
  return KivStoreModel::kivCreateOrUpdateInStore<KivPostModel>(store, copy, error);
}

}  // namespace kiv
