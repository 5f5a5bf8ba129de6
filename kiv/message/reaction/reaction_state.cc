/*
 * Builds and reads the JSON form of the reaction counters and works out the state that one add or
 * removal leads to. The functions return new values and leave their input as it was, which lets a
 * caller keep the earlier state for a rollback. reactionStateAfterChange reads its input through
 * the lenient readers here and rebuilds it with reactionState.
 */
#include "kiv/message/reaction/reaction_state.h"

#include <algorithm>

#include "kiv/platform/json/json_reader.h"

namespace kiv {

nlohmann::json reactionState(const std::vector<std::string>& myReactions,
                             const nlohmann::json& reactions, int64_t reactionsCount) {
  return {{"existingMyReactions", myReactions},
          {"existingReactions", reactions.is_object() ? reactions : nlohmann::json::object()},
          {"updatedCount", reactionsCount}};
}

std::vector<std::string> reactionStateNames(const nlohmann::json& state) {
  std::vector<std::string> names;
  if (const nlohmann::json* list = json::arrayAt(state, "existingMyReactions")) {
    for (const auto& entry : *list) {
      if (auto name = json::asString(&entry)) names.push_back(*name);
    }
  }
  return names;
}

nlohmann::json reactionStateCounts(const nlohmann::json& state) {
  const nlohmann::json* counts = json::objectAt(state, "existingReactions");
  return counts ? *counts : nlohmann::json::object();
}

int64_t reactionStateTotal(const nlohmann::json& state) {
  return std::max<int64_t>(json::intAt(state, "updatedCount").value_or(0), 0);
}

std::optional<nlohmann::json> reactionStateAfterChange(const nlohmann::json& state,
                                                       const std::string& reactionName,
                                                       bool isRemoving) {
  std::vector<std::string> mine = reactionStateNames(state);
  const bool isMine = std::find(mine.begin(), mine.end(), reactionName) != mine.end();
  // The change is due when both flags agree: an add needs a name that is not mine, a removal one
  // that is.
  if (isMine != isRemoving) return std::nullopt;

  nlohmann::json counts = reactionStateCounts(state);
  int64_t total = reactionStateTotal(state);
  if (isRemoving) {
    // Drops duplicates too, while the count and the total fall by one: "like", "like", "wow"
    // becomes "wow".
    mine.erase(std::remove(mine.begin(), mine.end(), reactionName), mine.end());
    if (auto it = counts.find(reactionName); it != counts.end()) {
      *it = std::max<int64_t>(json::asInt(&*it).value_or(0) - 1, 0);
    }
    total = std::max<int64_t>(total - 1, 0);
  } else {
    mine.push_back(reactionName);
    const nlohmann::json* count = json::member(counts, reactionName);
    // Clamped before the addition, so a stored -4 becomes 1 and not -3.
    counts[reactionName] = std::max<int64_t>(json::asInt(count).value_or(0), 0) + 1;
    total += 1;
  }
  return reactionState(mine, counts, total);
}

}  // namespace kiv
