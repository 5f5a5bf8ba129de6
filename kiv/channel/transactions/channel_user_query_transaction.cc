/*
 * Lists the members of one channel with the store in the middle: a request fetches a page,
 * processResult writes it as member rows, and queryFromStore reads the rows back under the filter.
 * Whether an answer replaces the channel's rows or adds to them depends on the paging tokens held
 * when it arrives.
 */
#include "kiv/channel/transactions/channel_user_query_transaction.h"

#include <vector>

#include "kiv/channel/model/channel_user_model.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/network/coordinator/network_request.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"

namespace kiv {

std::string KivChannelUserQueryTransaction::valueForMembershipFilter(
    KivChannelMembershipFilter filter) {
  switch (filter) {
    case KivChannelMembershipFilter::muted:
      return "muted";
    case KivChannelMembershipFilter::banned:
      return "banned";
    default:
      return "all";
  }
}

StoreResults KivChannelUserQueryTransaction::queryFromStore(Store& store) {
  StoreResults rows = store.objects<KivChannelUserModel>();
  if (!rows.isValid()) return rows;
  StorePredicate ofChannel = StorePredicate::equal("channelId", StoreValue(channelId_));
  switch (filter_) {
    case KivChannelMembershipFilter::all:
      return rows.where(std::move(ofChannel));
    case KivChannelMembershipFilter::muted:
      return rows.where(std::move(ofChannel) && StorePredicate::equal("isMuted", StoreValue(true)));
    case KivChannelMembershipFilter::banned:
      return rows.where(std::move(ofChannel) &&
                        StorePredicate::equal("isBanned", StoreValue(true)));
    default:
      return rows.where(StorePredicate::alwaysFalse());
  }
}

std::shared_ptr<KivNetworkRequest> KivChannelUserQueryTransaction::requestForPageType(
    KivPageType pageType) {
  nlohmann::json params = {{"channelId", channelId_},
                           {"filter", valueForMembershipFilter(filter_)}};
  // When there are no options for this page type, the key is left out of the request.
  if (auto options = pageOptions(pageType, {{"last", kPageLimit}})) {
    params["options"] = std::move(*options);
  }
  return KivNetworkRequest::requestWithEndpoint("channel.queryUsers", std::move(params));
}

void KivChannelUserQueryTransaction::processResult(const nlohmann::json& result, KivPageType,
                                                   Store& store) {
  // Must be read before readPagingOf, which stores this answer's tokens. A first answer that
  // brings a next token would otherwise look like a later page, and the old rows would stay.
  const bool replacesRows = !nextToken() && !previousToken();
  readPagingOf(result);
  const nlohmann::json* results = json::arrayAt(result, "results");
  // Delete and import share one write, so the list changes from old rows to new ones in one step.
  kivTransactionWithBlock(store, [&] {
    if (replacesRows) {
      StorePredicate stale = StorePredicate::equal("channelId", StoreValue(channelId_));
      // The current user's row is spared by its primary key. Without a current user id, all rows
      // of the channel go.
      if (currentUserId_) {
        stale = std::move(stale) &&
                StorePredicate::notEqual("_id", StoreValue(KivChannelUserModel::primaryKeyForUser(
                                                    *currentUserId_, channelId_)));
      }
      store.deleteObjects(store.objects<KivChannelUserModel>().where(std::move(stale)));
    }
    // Reached after the delete, so a replacing answer without a "results" array leaves at most the
    // current user's row.
    if (!results) return;
    // A page of this channel's members takes rows of this channel only.
    for (const auto& member : *results) {
      // An item with no channel id compares unequal as well and is skipped.
      if (json::stringAt(member, "channelId") != channelId_) continue;
      KivChannelUserModel::kivCreateOrUpdateInStore(store, member);
    }
  });
}

}  // namespace kiv
