#ifndef KIV_MESSAGE_REACTION_REACTION_STATE_H_
#define KIV_MESSAGE_REACTION_REACTION_STATE_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

// The reaction counters of one message or post, as the reactors snapshot, change and
// write them: {"existingMyReactions": [names], "existingReactions": {name: count},
// "updatedCount": total}.
nlohmann::json reactionState(const std::vector<std::string>& myReactions,
                             const nlohmann::json& reactions, int64_t reactionsCount);

// The state after the current user adds or removes `reactionName`; none when the change
// is not due (adding a name already among the user's own, removing one that is not).
// Removing lowers the name's count when it has one (the entry stays, also at 0) and the
// total; no count goes below 0.
std::optional<nlohmann::json> reactionStateAfterChange(const nlohmann::json& state,
                                                       const std::string& reactionName,
                                                       bool isRemoving);

// The parts of a state, read leniently: entries of the wrong kind are left out, a
// negative total reads as 0, a missing dictionary as an empty one.
std::vector<std::string> reactionStateNames(const nlohmann::json& state);
nlohmann::json reactionStateCounts(const nlohmann::json& state);
int64_t reactionStateTotal(const nlohmann::json& state);

}  // namespace kiv

#endif  // KIV_MESSAGE_REACTION_REACTION_STATE_H_
