#ifndef KIV_MESSAGE_TRANSACTIONS_MESSAGE_QUERY_TRANSACTION_H_
#define KIV_MESSAGE_TRANSACTIONS_MESSAGE_QUERY_TRANSACTION_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kiv/live_data/token_paged_transaction.h"
#include "kiv/platform/store/store_predicate.h"

namespace kiv {

// The list behind a channel's messages: the stored messages of the channel, filtered by
// tags and parent, oldest first (newest first when reversed), paged both ways with
// "message.query" and the service's paging tokens. The channel id, tags and parent id
// are bound values of the store predicate; a tag matches as literal text ("%", "_",
// "*", "?" and quotes included), case-insensitively, as a substring of the stored tag
// string, and a message without tags passes every excluding-tag condition.
class KivMessageQueryTransaction : public KivTokenPagedTransaction {
 public:
  // Both tag lists are kept sorted.
  KivMessageQueryTransaction(std::string channelId, std::vector<std::string> includingTags,
                             std::vector<std::string> excludingTags, bool filterByParentId,
                             std::optional<std::string> parentId, bool reverse);

  const std::string& channelId() const { return channelId_; }
  const std::vector<std::string>& includingTags() const { return includingTags_; }
  const std::vector<std::string>& excludingTags() const { return excludingTags_; }
  bool filterByParentId() const { return filterByParentId_; }
  const std::optional<std::string>& parentId() const { return parentId_; }
  bool reverse() const { return reverse_; }

  // The conditions, each none when it has nothing to test, and their AND.
  static std::optional<StorePredicate> generatePredicateStringFromPredicates(
      const std::vector<std::optional<StorePredicate>>& predicates);
  // Any of the tags.
  static std::optional<StorePredicate> predicateForIncludeTags(
      const std::vector<std::string>& tags);
  // None of the tags.
  static std::optional<StorePredicate> predicateForExcludeTags(
      const std::vector<std::string>& tags);
  // With the filter on: the parent id, or no parent when none is given; off: none.
  static std::optional<StorePredicate> predicateForFilterByParentId(
      bool filterByParentId, const std::optional<std::string>& parentId);
  // The list's whole condition, the channel's first.
  StorePredicate predicate() const;

  StoreResults queryFromStore(Store& store) override;
  // "message.query": "channelId", "tags" and "excludeTags" when there are any,
  // "filterByParentId", "parentId" when set (whatever the filter), and the page's
  // "options": {"first": 20}, or {"last": 20} when reversed, then the tokens.
  std::shared_ptr<KivNetworkRequest> requestForPageType(KivPageType pageType) override;
  // Keeps the reply's paging tokens; in one write imports its "messages", each marked
  // synced, then its "users". Nothing stored is deleted.
  void processResult(const nlohmann::json& result, KivPageType pageType, Store& store) override;

 private:
  std::string channelId_;
  std::vector<std::string> includingTags_;
  std::vector<std::string> excludingTags_;
  bool filterByParentId_;
  std::optional<std::string> parentId_;
  bool reverse_;
};

}  // namespace kiv

#endif  // KIV_MESSAGE_TRANSACTIONS_MESSAGE_QUERY_TRANSACTION_H_
