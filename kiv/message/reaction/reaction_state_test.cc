/*
 * Checks the reaction counters as plain JSON states, with no store or network. The first table
 * compares one optimistic change with the state it should give. The second applies a change, lets
 * the counters move on, and takes it back. The last test feeds malformed fields to the three
 * readers. In both tables an empty optional means no change, which differs from a state equal to
 * its input.
 */
#include "kiv/message/reaction/reaction_state.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// The optimistic change of the counters, for each kind of start.
TEST(ReactionStateTest, ChangeOfTheCounters) {
  // Each row changes the name "like". In the last row both equal entries leave `mine`, yet the
  // counters fall by one reaction only: "like" goes from 2 to 1 and the total from 3 to 2.
  struct Case {
    const char* name;
    Strings mine;
    json counts;
    int64_t total;
    bool removing;
    std::optional<json> after;  // none: the change is not due
  } cases[] = {
      {"first like", {}, json::object(), 0, false, reactionState({"like"}, {{"like", 1}}, 1)},
      {"another's like", {}, {{"like", 2}}, 2, false, reactionState({"like"}, {{"like", 3}}, 3)},
      {"a name I gave already", {"like"}, {{"like", 1}}, 1, false, std::nullopt},
      {"removing one I did not give", {}, {{"like", 1}}, 1, true, std::nullopt},
      {"the last like keeps its entry",
       {"like"},
       {{"like", 1}},
       1,
       true,
       reactionState({}, {{"like", 0}}, 0)},
      {"no count entry: the total alone",
       {"like"},
       json::object(),
       3,
       true,
       reactionState({}, json::object(), 2)},
      {"counters at 0 stay at 0",
       {"like"},
       {{"like", 0}},
       0,
       true,
       reactionState({}, {{"like", 0}}, 0)},
      {"a negative count counts as 0",
       {},
       {{"like", -4}},
       0,
       false,
       reactionState({"like"}, {{"like", 1}}, 1)},
      {"every equal entry leaves",
       {"like", "like", "wow"},
       {{"like", 2}, {"wow", 1}},
       3,
       true,
       reactionState({"wow"}, {{"like", 1}, {"wow", 1}}, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The negative row shows the clamp before the step: -4 reads as 0, so adding gives 1, not -3.
    auto after =
        reactionStateAfterChange(reactionState(c.mine, c.counts, c.total), "like", c.removing);
    EXPECT_EQ(after, c.after);
  }
}

// Taking a change back from the counters as they stand later, after others changed them.
TEST(ReactionStateTest, UndoTakesBackTheChangeAlone) {
  // In the first row "like" drops from 1 to 0 and its entry goes, because the change had created
  // it; "wow" and its 1 stay.
  struct Case {
    const char* name;
    json before;  // when the change is made
    bool removing;
    json meanwhile;             // the counters when it is taken back; null: as it left them
    std::optional<json> after;  // none: nothing to take back
  } cases[] = {
      {"another's reaction stays", reactionState({}, json::object(), 0), false,
       reactionState({"like"}, {{"like", 1}, {"wow", 1}}, 2), reactionState({}, {{"wow", 1}}, 1)},
      {"an entry that was there stays", reactionState({}, {{"like", 2}}, 2), false, nullptr,
       reactionState({}, {{"like", 2}}, 2)},
      {"a removal comes back on top of others' likes", reactionState({"like"}, {{"like", 1}}, 1),
       true, reactionState({}, {{"like", 1}}, 1), reactionState({"like"}, {{"like", 2}}, 2)},
      {"a removal that lowered nothing raises nothing", reactionState({"like"}, {{"like", 0}}, 0),
       true, nullptr, reactionState({"like"}, {{"like", 0}}, 0)},
      {"the service's counters replaced it", reactionState({}, json::object(), 0), false,
       reactionState({}, {{"wow", 1}}, 1), std::nullopt},
      {"a change that was not due", reactionState({"like"}, {{"like", 1}}, 1), false, nullptr,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One object must serve both calls: undo is given only the later state, so what apply did has
    // to be remembered in `change`.
    KivReactionChange change("like", c.removing);
    auto applied = change.apply(c.before);
    // When the change was not due, apply gives none and undo is tried on the untouched `before`.
    const json now = c.meanwhile.is_null() ? applied.value_or(c.before) : c.meanwhile;
    EXPECT_EQ(change.undo(now), c.after);
  }
}

// States read from outside (a snapshot) are read leniently.
TEST(ReactionStateTest, ReadingAState) {
  const json state = {{"existingMyReactions", {"a", 3, "b"}},
                      {"existingReactions", "not a dictionary"},
                      {"updatedCount", -2}};
  // The 3 between the names is skipped without losing "b" after it.
  EXPECT_EQ(reactionStateNames(state), (Strings{"a", "b"}));
  EXPECT_EQ(reactionStateCounts(state), json::object());
  EXPECT_EQ(reactionStateTotal(state), 0);
}

}  // namespace
}  // namespace kiv
