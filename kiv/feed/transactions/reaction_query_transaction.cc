#include "kiv/feed/transactions/reaction_query_transaction.h"

#include "kiv/feed/model/reaction_model.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/transactions/reaction_page.h"
#include "kiv/network/coordinator/network_request.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"

namespace kiv {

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
  kivTransactionWithBlock(store, [&] {
    // An entry without its reaction id has no record to key and is skipped.
    forEachReactionOfPage(result, [&](const nlohmann::json& reaction) {
      KivReactionModel::kivCreateOrUpdateInStore(store, reaction);
    });
  });
}

}  // namespace kiv
