/*
 * Computes reaction counters as plain JSON values, without touching the store. apply() and undo()
 * take a state apart with the three readers, work on copies and put a new state together with
 * reactionState. The flags apply() sets tell undo() which parts really moved, so the two must be
 * called on the same object, in that order.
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
  // The change object is a temporary, so a result obtained this way comes without the means to
  // undo it.
  return KivReactionChange(reactionName, isRemoving).apply(state);
}

std::optional<nlohmann::json> KivReactionChange::apply(const nlohmann::json& state) {
  // Cleared before the check below, so that a change found not due also leaves nothing for undo()
  // to take back.
  applied_ = countChanged_ = createdEntry_ = totalChanged_ = false;
  std::vector<std::string> mine = reactionStateNames(state);
  const bool isMine = std::find(mine.begin(), mine.end(), reactionName_) != mine.end();
  // An addition needs the name absent and a removal needs it present, so the two flags must be
  // equal. Adding "like" a second time has isMine true and isRemoving_ false, and stops here.
  if (isMine != isRemoving_) return std::nullopt;

  nlohmann::json counts = reactionStateCounts(state);
  int64_t total = reactionStateTotal(state);
  if (isRemoving_) {
    mine.erase(std::remove(mine.begin(), mine.end(), reactionName_), mine.end());
    if (auto it = counts.find(reactionName_); it != counts.end()) {
      const int64_t count = json::asInt(&*it).value_or(0);
      *it = std::max<int64_t>(count - 1, 0);
      // A count already at 0 stays there and is noted as unchanged; otherwise undo() would raise
      // it to 1, a value it did not have before.
      countChanged_ = count > 0;
    }
    totalChanged_ = total > 0;
    total = std::max<int64_t>(total - 1, 0);
  } else {
    mine.push_back(reactionName_);
    const nlohmann::json* count = json::member(counts, reactionName_);
    // Has to be settled before the next line, which creates the entry when it is missing. A
    // negative or unreadable count is taken as 0 there, so the addition makes it 1.
    createdEntry_ = count == nullptr;
    counts[reactionName_] = std::max<int64_t>(json::asInt(count).value_or(0), 0) + 1;
    countChanged_ = totalChanged_ = true;
    total += 1;
  }
  applied_ = true;
  return reactionState(mine, counts, total);
}

std::optional<nlohmann::json> KivReactionChange::undo(const nlohmann::json& state) const {
  if (!applied_) return std::nullopt;
  std::vector<std::string> mine = reactionStateNames(state);
  const bool isMine = std::find(mine.begin(), mine.end(), reactionName_) != mine.end();
  // An addition shows as the name among the user's own, a removal as its absence.
  if (isMine == isRemoving_) return std::nullopt;

  nlohmann::json counts = reactionStateCounts(state);
  int64_t total = reactionStateTotal(state);
  if (isRemoving_) {
    mine.push_back(reactionName_);
    // Works on the count as it is now: lowered from 4 to 3 by this change and raised to 5 by
    // others, it becomes 6.
    if (countChanged_) {
      const nlohmann::json* count = json::member(counts, reactionName_);
      counts[reactionName_] = std::max<int64_t>(json::asInt(count).value_or(0), 0) + 1;
    }
    if (totalChanged_) total += 1;
  } else {
    mine.erase(std::remove(mine.begin(), mine.end(), reactionName_), mine.end());
    if (auto it = counts.find(reactionName_); countChanged_ && it != counts.end()) {
      const int64_t count = std::max<int64_t>(json::asInt(&*it).value_or(0) - 1, 0);
      // The entry is dropped when this change created it and nobody else has counted on it since:
      // a new "like" goes from 1 to 0 and disappears, while one that has reached 2 stays with 1.
      // An entry that was there before stays, even at 0.
      if (createdEntry_ && count == 0) {
        counts.erase(it);
      } else {
        *it = count;
      }
    }
    if (totalChanged_) total = std::max<int64_t>(total - 1, 0);
  }
  return reactionState(mine, counts, total);
}

}  // namespace kiv
