/*
 * Keeps the live list of one message's reactions filled. Opening the query empties the store of
 * that message's reactions; after that, each page request is built from the paging options, and
 * each answer updates the paging state and is written to the store, where the live result reads
 * it.
 */
#include "kiv/message/transactions/message_reaction_query_transaction.h"

#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message_reaction_model.h"
#include "kiv/message/transactions/reaction_page.h"
#include "kiv/network/coordinator/network_request.h"
#include "kiv/platform/store/store.h"

namespace kiv {

StoreResults KivMessageReactionQueryTransaction::queryFromStore(Store& store) {
  // The message id is a bound value of the predicate, never text of the query.
  const StorePredicate ofMessage = StorePredicate::equal("messageId", messageId_);
  // The delete finishes before the result below is taken, so the list starts without the message's
  // old reactions.
  kivTransactionWithBlock(store, [&] {
    store.deleteObjects(store.objects<KivMessageReactionModel>().where(ofMessage));
  });
  return store.objects<KivMessageReactionModel>().where(ofMessage);
}

std::shared_ptr<KivNetworkRequest> KivMessageReactionQueryTransaction::requestForPageType(
    KivPageType pageType) {
  // With no page options an empty object stands in, so the request still carries "options" and a
  // reaction name can be added to it.
  nlohmann::json options = pageOptions(pageType, {{"skip", 0}, {"limit", kPageLimit}})
                               .value_or(nlohmann::json::object());
  if (reactionName_) options["reactionName"] = *reactionName_;
  return KivNetworkRequest::requestWithEndpoint("reaction.query",
                                                nlohmann::json{{"referenceId", messageId_},
                                                               {"referenceType", "message"},
                                                               {"options", std::move(options)}});
}

void KivMessageReactionQueryTransaction::processResult(const nlohmann::json& result, KivPageType,
                                                       Store& store) {
  readPagingOf(result);
  // The whole page goes into one write rather than one per reaction.
  kivTransactionWithBlock(store, [&] {
    forEachReactionOfPage(result, [&](const nlohmann::json& reaction) {
      KivMessageReactionModel::kivCreateOrUpdateInStore(store, reaction);
    });
  });
}

}  // namespace kiv
