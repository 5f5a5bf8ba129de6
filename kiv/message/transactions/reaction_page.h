#ifndef KIV_MESSAGE_TRANSACTIONS_REACTION_PAGE_H_
#define KIV_MESSAGE_TRANSACTIONS_REACTION_PAGE_H_

#include <functional>
#include <nlohmann/json.hpp>

namespace kiv {

// Reads one "reaction.query" page, of messages or of posts: for each reactor of each
// group of "results"."reactions", calls `each` with the reaction's import dictionary
// {"referenceId", "referenceType" (the group's), "reactionName", "_id" (the reactor's
// "reactionId"), "createdAt", "reactorId" (its "userId"), "reactorDisplayName"}. Keys
// the page lacks are left out, except the display name: the "displayName" of the first
// of "results"."users" with the reactor's id, "" when there is none. Nothing is called
// for a page without "results" or reaction groups.
void forEachReactionOfPage(const nlohmann::json& result,
                           const std::function<void(const nlohmann::json& reaction)>& each);

}  // namespace kiv

#endif  // KIV_MESSAGE_TRANSACTIONS_REACTION_PAGE_H_
