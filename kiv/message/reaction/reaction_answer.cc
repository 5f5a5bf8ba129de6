/*
 * Turns the service's answer into plain values that writeInStore applies later, so it needs no
 * store itself.
 */
#include "kiv/message/reaction/reaction_answer.h"

#include "kiv/platform/json/json_reader.h"

namespace kiv {

KivReactionAnswer KivReactionAnswer::of(const nlohmann::json& params, bool isRemoving,
                                        const std::optional<nlohmann::json>& result,
                                        const std::optional<std::string>& reactorId,
                                        const std::optional<std::string>& reactorDisplayName) {
  const nlohmann::json answer = result.value_or(nullptr);
  KivReactionAnswer writes;
  if (isRemoving) {
    writes.removedId = json::stringAt(answer, "removedId");
  } else if (auto addedId = json::stringAt(answer, "addedId"); addedId && !addedId->empty()) {
    // Built on a copy of the request parameters: adding "like" to message "m1", answered with
    // "r9", gives referenceId "m1", reactionName "like" and _id "r9".
    writes.added = params;
    (*writes.added)["_id"] = *addedId;
    if (reactorId) (*writes.added)["reactorId"] = *reactorId;
    if (reactorDisplayName) (*writes.added)["reactorDisplayName"] = *reactorDisplayName;
  }
  return writes;
}

}  // namespace kiv
