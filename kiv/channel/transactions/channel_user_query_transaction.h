#ifndef KIV_CHANNEL_TRANSACTIONS_CHANNEL_USER_QUERY_TRANSACTION_H_
#define KIV_CHANNEL_TRANSACTIONS_CHANNEL_USER_QUERY_TRANSACTION_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/channel/model/channel_types.h"
#include "kiv/live_data/token_paged_transaction.h"

namespace kiv {

// The members of one channel, page by page ("channel.queryUsers"), shown from the stored
// member rows: all of them, the muted or the banned ones. The stored rows are the cache
// of the last list loaded: the first answer (and any answer while no paging token is
// held) replaces the channel's rows, but for the current user's own row, which carries
// their membership, roles and read position and is only updated by a page that lists it.
class KivChannelUserQueryTransaction : public KivTokenPagedTransaction {
 public:
  KivChannelUserQueryTransaction(std::string channelId, KivChannelMembershipFilter filter,
                                 std::optional<std::string> currentUserId)
      : channelId_(std::move(channelId)),
        filter_(filter),
        currentUserId_(std::move(currentUserId)) {}

  // "muted", "banned", and "all" for every other value.
  static std::string valueForMembershipFilter(KivChannelMembershipFilter filter);

  const std::string& channelId() const { return channelId_; }
  KivChannelMembershipFilter filter() const { return filter_; }

  // The channel's rows (muted or banned ones for those filters; none for an unknown
  // filter), in the store's order. The channel id is a bound value.
  StoreResults queryFromStore(Store& store) override;
  std::shared_ptr<KivNetworkRequest> requestForPageType(KivPageType pageType) override;
  // Keeps the answer's paging tokens; in one write, drops the channel's rows (when no
  // token was held before) and imports the answer's "results" in order.
  void processResult(const nlohmann::json& result, KivPageType pageType, Store& store) override;

 private:
  std::string channelId_;
  KivChannelMembershipFilter filter_;
  std::optional<std::string> currentUserId_;
};

}  // namespace kiv

#endif  // KIV_CHANNEL_TRANSACTIONS_CHANNEL_USER_QUERY_TRANSACTION_H_
