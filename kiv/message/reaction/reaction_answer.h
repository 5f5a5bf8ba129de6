#ifndef KIV_MESSAGE_REACTION_REACTION_ANSWER_H_
#define KIV_MESSAGE_REACTION_REACTION_ANSWER_H_

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/platform/store/store.h"

namespace kiv {

// What a successful "reaction.add" or "reaction.remove" writes, for messages and posts
// alike: the removed reaction's id ("removedId"), or the added reaction as the request
// parameters plus "_id" (the answer's "addedId"), "reactorId" and "reactorDisplayName".
// An addition answered without a non-empty "addedId" writes nothing: there is no key to
// store the reaction under.
struct KivReactionAnswer {
  std::optional<std::string> removedId;
  std::optional<nlohmann::json> added;

  static KivReactionAnswer of(const nlohmann::json& params, bool isRemoving,
                              const std::optional<nlohmann::json>& result,
                              const std::optional<std::string>& reactorId,
                              const std::optional<std::string>& reactorDisplayName);
  bool writesNothing() const { return !removedId && !added; }

  // Deletes or stores the reaction record of class Record, inside a write of `store`.
  template <class Record>
  void writeInStore(Store& store) const {
    if (removedId) {
      if (auto stored = store.objectForPrimaryKey<Record>(StoreValue(*removedId))) {
        store.deleteObject(*stored);
      }
    }
    if (added) Record::kivCreateOrUpdateInStore(store, *added);
  }
};

}  // namespace kiv

#endif  // KIV_MESSAGE_REACTION_REACTION_ANSWER_H_
