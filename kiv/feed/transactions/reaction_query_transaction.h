#ifndef KIV_FEED_TRANSACTIONS_REACTION_QUERY_TRANSACTION_H_
#define KIV_FEED_TRANSACTIONS_REACTION_QUERY_TRANSACTION_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/live_data/token_paged_transaction.h"
#include "kiv/message/model/reaction_reference_type.h"

namespace kiv {

// The reactions on one post ("reaction.query"), optionally of one name, page by page
// with the service's paging tokens. Building the list forgets the post's stored
// reactions, so the list shows only what the service returns from then on; the name
// filters what the service sends, not what the list shows.
class KivReactionQueryTransaction : public KivTokenPagedTransaction {
 public:
  KivReactionQueryTransaction(std::string referenceId, KivReactionReferenceType referenceType,
                              std::optional<std::string> reactionName)
      : referenceId_(std::move(referenceId)),
        referenceType_(referenceType),
        reactionName_(std::move(reactionName)) {}

  const std::string& referenceId() const { return referenceId_; }
  KivReactionReferenceType referenceType() const { return referenceType_; }
  const std::optional<std::string>& reactionName() const { return reactionName_; }

  // Deletes the stored reactions of the reference (one write), then answers the live
  // result of its reactions in store order.
  StoreResults queryFromStore(Store& store) override;
  std::shared_ptr<KivNetworkRequest> requestForPageType(KivPageType pageType) override;
  // Stores every reactor of the page's reaction groups as one reaction, with the
  // display name of its user among the page's "users" ("" when none); the users are
  // not stored.
  void processResult(const nlohmann::json& result, KivPageType pageType, Store& store) override;

 private:
  std::string referenceId_;
  KivReactionReferenceType referenceType_;
  std::optional<std::string> reactionName_;
};

}  // namespace kiv

#endif  // KIV_FEED_TRANSACTIONS_REACTION_QUERY_TRANSACTION_H_
