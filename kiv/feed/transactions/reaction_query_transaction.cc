#include "kiv/feed/transactions/reaction_query_transaction.h"

#include "kiv/feed/model/reaction_model.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/network/coordinator/network_request.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"

namespace kiv {
namespace {

// The display name of the first user of `users` with that id; "" when there is none.
std::string displayNameIn(const nlohmann::json* users, const std::optional<std::string>& userId) {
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

StoreResults KivReactionQueryTransaction::queryFromStore(Store& store) {
  // The reference id is a bound value of the predicate, never text of the query.
  const StorePredicate ofReference = StorePredicate::equal("referenceId", referenceId_);
  kivTransactionWithBlock(
      store, [&] { store.deleteObjects(store.objects<KivReactionModel>().where(ofReference)); });
  return store.objects<KivReactionModel>().where(ofReference);
}

std::shared_ptr<KivNetworkRequest> KivReactionQueryTransaction::requestForPageType(
    KivPageType pageType) {
  nlohmann::json options = pageOptions(pageType, {{"skip", 0}, {"limit", kPageLimit}})
                               .value_or(nlohmann::json::object());
  // The name goes with every page.
  if (reactionName_) options["reactionName"] = *reactionName_;
  return KivNetworkRequest::requestWithEndpoint(
      "reaction.query",
      nlohmann::json{{"referenceId", referenceId_},
                     {"referenceType", kivReactionReferenceTypeValue(referenceType_)},
                     {"options", std::move(options)}});
}

void KivReactionQueryTransaction::processResult(const nlohmann::json& result, KivPageType,
                                                Store& store) {
  readPagingOf(result);
  const nlohmann::json* results = json::objectAt(result, "results");
  const nlohmann::json* groups = results ? json::arrayAt(*results, "reactions") : nullptr;
  if (!groups) return;
  const nlohmann::json* users = json::arrayAt(*results, "users");
  kivTransactionWithBlock(store, [&] {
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
        reaction["reactorDisplayName"] = displayNameIn(users, json::stringAt(reactor, "userId"));
        // An entry without its reaction id has no record to key and is skipped.
        KivReactionModel::kivCreateOrUpdateInStore(store, reaction);
      }
    }
  });
}

}  // namespace kiv
