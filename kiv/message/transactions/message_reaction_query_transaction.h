#ifndef KIV_MESSAGE_TRANSACTIONS_MESSAGE_REACTION_QUERY_TRANSACTION_H_
#define KIV_MESSAGE_TRANSACTIONS_MESSAGE_REACTION_QUERY_TRANSACTION_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/live_data/token_paged_transaction.h"

namespace kiv {

// The reactions on one message ("reaction.query"), page by page with the service's
// paging tokens. Building the list forgets the message's stored reactions, so the list
// shows only what the service returns from then on. A reaction name, when set, filters
// what the service sends, not what the list shows.
class KivMessageReactionQueryTransaction : public KivTokenPagedTransaction {
 public:
  explicit KivMessageReactionQueryTransaction(std::string messageId)
      : messageId_(std::move(messageId)) {}

  const std::string& messageId() const { return messageId_; }
  const std::optional<std::string>& reactionName() const { return reactionName_; }
  void setReactionName(std::optional<std::string> name) { reactionName_ = std::move(name); }

  // Deletes the stored reactions of the message (one write), then answers the live
  // result of its reactions in store order.
  StoreResults queryFromStore(Store& store) override;
  std::shared_ptr<KivNetworkRequest> requestForPageType(KivPageType pageType) override;
  // Stores every reactor of the page's reaction groups as one reaction, with the
  // display name of its user among the page's "users" ("" when none); the users are
  // not stored. An entry without its reaction id is skipped.
  void processResult(const nlohmann::json& result, KivPageType pageType, Store& store) override;

 private:
  std::string messageId_;
  std::optional<std::string> reactionName_;
};

}  // namespace kiv

#endif  // KIV_MESSAGE_TRANSACTIONS_MESSAGE_REACTION_QUERY_TRANSACTION_H_
