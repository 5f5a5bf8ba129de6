/*
 * Answers two channel lists from the store alone: a search by display name and a list of
 * suggestions that has no rows.
 */
#include "kiv/channel/transactions/channel_search_transactions.h"

#include "kiv/channel/model/channel_model.h"
#include "kiv/platform/store/store.h"

namespace kiv {

StoreResults KivChannelSearchTransaction::queryFromStore(Store& store) {
  StoreResults channels = store.objects<KivChannelModel>();
  if (!channels.isValid()) return channels;
  if (displayName_ && !displayName_->empty()) {
    channels =
        channels.where(StorePredicate::containsCaseInsensitive("displayName", *displayName_));
  }
  return channels.sorted("lastActivity", false);
}

StoreResults KivChannelSuggestionTransaction::queryFromStore(Store& store) {
  StoreResults channels = store.objects<KivChannelModel>();
  if (!channels.isValid()) return channels;
  // A condition that no row meets gives an empty result that is still a result over the channel
  // rows, so callers can treat it like that of any other list.
  return channels.where(StorePredicate::alwaysFalse());
}

}  // namespace kiv
