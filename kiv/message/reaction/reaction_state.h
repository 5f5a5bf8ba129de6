#ifndef KIV_MESSAGE_REACTION_REACTION_STATE_H_
#define KIV_MESSAGE_REACTION_REACTION_STATE_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kiv/platform/error/error.h"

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

// One reactor call's own change of a record's counters. It is made on the counters as
// the record holds them when its write runs (not as the app's view showed them when the
// call was made), so that quick calls each count, and it can be taken back alone: a
// rollback leaves what others changed meanwhile (another member's reaction) as it is.
// Used on one queue at a time (the background writer's).
class KivReactionChange {
 public:
  KivReactionChange(std::string reactionName, bool isRemoving)
      : reactionName_(std::move(reactionName)), isRemoving_(isRemoving) {}

  // The counters after the change; none when it is not due (see
  // reactionStateAfterChange). Remembers what it changed, for undo(); each call starts
  // afresh (a write that runs again applies it again).
  std::optional<nlohmann::json> apply(const nlohmann::json& state);
  // The counters with this change taken back; none when it changed nothing, or when the
  // record no longer shows it (an import of the service's counters replaced them).
  std::optional<nlohmann::json> undo(const nlohmann::json& state) const;
  // As if it had not been applied (its write failed, or runs again).
  void forget() { applied_ = false; }

  // The failure of the write that made the change, for the call's completion.
  std::optional<Error> writeFailure;

 private:
  std::string reactionName_;
  bool isRemoving_;
  bool applied_ = false;
  bool countChanged_ = false;
  bool createdEntry_ = false;
  bool totalChanged_ = false;
};

// The parts of a state, read leniently: entries of the wrong kind are left out, a
// negative total reads as 0, a missing dictionary as an empty one.
std::vector<std::string> reactionStateNames(const nlohmann::json& state);
nlohmann::json reactionStateCounts(const nlohmann::json& state);
int64_t reactionStateTotal(const nlohmann::json& state);

}  // namespace kiv

#endif  // KIV_MESSAGE_REACTION_REACTION_STATE_H_
