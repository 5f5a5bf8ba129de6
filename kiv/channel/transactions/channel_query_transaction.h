#ifndef KIV_CHANNEL_TRANSACTIONS_CHANNEL_QUERY_TRANSACTION_H_
#define KIV_CHANNEL_TRANSACTIONS_CHANNEL_QUERY_TRANSACTION_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kiv/channel/model/channel_types.h"
#include "kiv/live_data/token_paged_transaction.h"
#include "kiv/platform/store/store_predicate.h"

namespace kiv {

// The list behind every channel list: the stored channels of some types, with the
// current user's membership and tags filtered, newest activity first, paged with
// "channel.query". Every type and tag is a bound value of the store predicate, matched
// as literal text ("%", "_", "*", "?" and quotes included), case-insensitively, as a
// substring of the stored type and tag strings. A channel without tags passes every
// excluding-tag condition.
class KivChannelQueryTransaction : public KivTokenPagedTransaction {
 public:
  // Standard channels.
  KivChannelQueryTransaction(KivChannelQueryFilter filter, std::vector<std::string> includingTags,
                             std::vector<std::string> excludingTags);
  // `types`: wire strings of KivChannelType; empty means no type condition locally
  // (the request then asks for "standard").
  KivChannelQueryTransaction(std::set<std::string> types, KivChannelQueryFilter filter,
                             std::vector<std::string> includingTags,
                             std::vector<std::string> excludingTags);

  const std::set<std::string>& types() const { return types_; }
  KivChannelQueryFilter filter() const { return filter_; }
  const std::vector<std::string>& includingTags() const { return includingTags_; }  // sorted
  const std::vector<std::string>& excludingTags() const { return excludingTags_; }  // sorted

  // The condition groups, each none when it has nothing to test, and their AND.
  static std::optional<StorePredicate> generatePredicateStringFromPredicates(
      const std::vector<std::optional<StorePredicate>>& predicates);
  static std::optional<StorePredicate> predicateForFilter(KivChannelQueryFilter filter);
  static std::optional<StorePredicate> predicateForTypes(const std::set<std::string>& types);
  static std::optional<StorePredicate> predicateForIncludeTags(
      const std::vector<std::string>& tags);
  static std::optional<StorePredicate> predicateForExcludeTags(
      const std::vector<std::string>& tags);
  // This list's whole condition; none when it lists every stored channel.
  std::optional<StorePredicate> predicate() const;

  StoreResults queryFromStore(Store& store) override;
  std::shared_ptr<KivNetworkRequest> requestForPageType(KivPageType pageType) override;
  // Keeps the reply's paging tokens and imports its {"channel", "channelUser"} items
  // in one write; an item without "channel" is skipped. Nothing stored is deleted.
  void processResult(const nlohmann::json& result, KivPageType pageType, Store& store) override;

 private:
  std::set<std::string> types_;
  KivChannelQueryFilter filter_;
  std::vector<std::string> includingTags_;
  std::vector<std::string> excludingTags_;
};

}  // namespace kiv

#endif  // KIV_CHANNEL_TRANSACTIONS_CHANNEL_QUERY_TRANSACTION_H_
