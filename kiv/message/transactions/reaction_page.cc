/*
 * Flattens a page of reaction groups into one dictionary per reactor, ready to be imported. The
 * walk goes from group to reactor, joins the fields of both, looks the reactor's name up among the
 * page's users and hands the dictionary to the caller at once, so no list is built.
 */
#include "kiv/message/transactions/reaction_page.h"

#include <optional>
#include <string>

#include "kiv/platform/json/json_reader.h"

namespace kiv {
namespace {

// The display name of the first user of `users` with that id; "" when there is none.
std::string displayNameIn(const nlohmann::json* users, const std::optional<std::string>& userId) {
  // Past this check userId holds a value, so a user without a "userId" can't match below.
  if (!users || !userId) return "";
  for (const auto& user : *users) {
    if (json::stringAt(user, "userId") == userId) {
      return json::stringAt(user, "displayName").value_or("");
    }
  }
  return "";
}

// The dictionary's value at `key`, when it has one.
void copyKey(nlohmann::json& to, const char* toKey, const nlohmann::json& from,
             const char* fromKey) {
  if (const nlohmann::json* value = json::member(from, fromKey)) to[toKey] = *value;
}

}  // namespace

void forEachReactionOfPage(const nlohmann::json& result,
                           const std::function<void(const nlohmann::json& reaction)>& each) {
  const nlohmann::json* results = json::objectAt(result, "results");
  const nlohmann::json* groups = results ? json::arrayAt(*results, "reactions") : nullptr;
  if (!groups) return;
  // May be null: the groups are still read, and each display name is then "".
  const nlohmann::json* users = json::arrayAt(*results, "users");
  for (const auto& group : *groups) {
    const nlohmann::json* reactors = json::arrayAt(group, "reactors");
    if (!reactors) continue;
    for (const auto& reactor : *reactors) {
      nlohmann::json reaction = nlohmann::json::object();
      copyKey(reaction, "referenceId", group, "referenceId");
      copyKey(reaction, "referenceType", group, "referenceType");
      copyKey(reaction, "reactionName", reactor, "reactionName");
      copyKey(reaction, "_id", reactor, "reactionId");
      copyKey(reaction, "createdAt", reactor, "createdAt");
      copyKey(reaction, "reactorId", reactor, "userId");
      // For a reactor with "userId" "u1" and users [{"userId": "u1", "displayName": "Ann"}] this
      // gives "Ann"; a reactor without "userId" gives "".
      reaction["reactorDisplayName"] = displayNameIn(users, json::stringAt(reactor, "userId"));
      each(reaction);
    }
  }
}

}  // namespace kiv
