/*
 * Sends the membership calls of one channel and keeps the stored rows in step with them. Leaving
 * writes the new membership only after the service's answer, while adding and removing users pass
 * through one shared check and write nothing. Reading goes to the client's reading manager, and
 * the read position follows in a background write. The member lists pair a query transaction with
 * a transformer from stored rows. The two static methods work on a store given by the caller, so
 * they need neither an instance nor a client.
 */
#include "kiv/channel/channel_participation.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "kiv/channel/channel_repository.h"
#include "kiv/channel/internal/channel_action.h"
#include "kiv/channel/model/channel_membership.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/channel/model/channel_user_privileges_model.h"
#include "kiv/channel/transactions/channel_user_query_transaction.h"
#include "kiv/client/client.h"
#include "kiv/client/reading_channels_manager.h"
#include "kiv/client/store_clean_up.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message_model.h"
#include "kiv/platform/store/store.h"

namespace kiv {

using channel_internal::completeLater;
using channel_internal::reportInvalidInput;

void KivChannelParticipation::leaveWithCompletion(Completion completion) {
  if (channelId().empty() || !client()) {
    reportInvalidInput(completion);
    return;
  }
  // The store is taken when the call is made, so the answer is written to that store whatever the
  // client's dataStore() returns by then.
  std::shared_ptr<Store> store = client()->dataStore();
  const std::string channelId = this->channelId();
  sendAction("channel.leave", {{"channelId", channelId}},
             [client = client(), store, channelId, completion](const std::optional<Error>& error) {
               // After a logout there is no user, and no row left of the one who asked.
               auto userId = client->currentUserId();
               if (!error && store && userId) {
                 // The rows change before the completion is passed on, so a caller told of success
                 // finds the membership already "none". On an error the rows stay as they are and
                 // only the error is passed on.
                 updateUserTypeForChannel(channelId, *userId, *store,
                                          KivChannelMembershipType::none);
               }
               completeLater(completion, error);
             });
}

void KivChannelParticipation::addUsers(const std::vector<std::string>& userIds,
                                       Completion completion) {
  sendUserList("channel.addUsers", userIds, std::move(completion));
}

void KivChannelParticipation::removeUsers(const std::vector<std::string>& userIds,
                                          Completion completion) {
  sendUserList("channel.removeUsers", userIds, std::move(completion));
}

void KivChannelParticipation::sendUserList(const char* endpoint,
                                           const std::vector<std::string>& userIds,
                                           Completion completion) {
  if (channelId().empty() || userIds.empty()) {
    reportInvalidInput(completion);
    return;
  }
  channelActionEndpoint(endpoint, {{"channelId", channelId()}, {"userIds", userIds}},
                        std::move(completion));
}

// Without a current user the reading is still announced, but the read position stays, because
// updateReadToSegment() returns early.
void KivChannelParticipation::startReading() {
  if (!client() || channelId().empty()) return;
  client()->readingManager().startReadingChannel(channelId());
  updateReadToSegment();
}

void KivChannelParticipation::stopReading() {
  if (!client() || channelId().empty()) return;
  client()->readingManager().stopReadingChannel(channelId());
}

void KivChannelParticipation::updateReadToSegment() {
  if (!client() || channelId().empty()) return;
  auto userId = client()->currentUserId();
  if (!userId) return;
  // No completion to tell: a failure reaches the client's error delegate.
  client()->kivAsyncBackgroundStoreWrite([channelId = channelId(), userId = *userId](Store& store) {
    auto channel = store.objectForPrimaryKey<KivChannelModel>(StoreValue(channelId));
    // The target position is the channel's own message count, so without a stored channel there is
    // nothing to move to. A missing member row does not stop the write here; it is passed on as
    // null.
    if (!channel) return;
    auto member = store.objectForPrimaryKey<KivChannelUserModel>(
        StoreValue(KivChannelUserModel::primaryKeyForUser(userId, channelId)));
    // The count is raised to at least 0 before the cast: 12 gives segment 12, but -1 would turn
    // into 18446744073709551615, and a position that only moves forward could not come back from
    // that.
    KivChannelRepository::updateReadToSegmentIfNecessaryForChannelUserModelInTransaction(
        member, channel, static_cast<uint64_t>(std::max<int64_t>(channel->messageCount(), 0)));
  });
}

KivModelTransformer KivChannelParticipation::channelUserTransformer() {
  return [self = shared_from_this()](
             const std::shared_ptr<KivStoreModel>& record) -> std::shared_ptr<KivModelProtocol> {
    auto row = std::dynamic_pointer_cast<KivChannelUserModel>(record);
    // A record of another model type gives null instead of a membership around the wrong row.
    if (!row) return nullptr;
    return KivChannelMembership::initWithModel(std::move(row), self->client());
  };
}

std::shared_ptr<KivCollection> KivChannelParticipation::memberships() {
  return membershipsForFilter(KivChannelMembershipFilter::all);
}

std::shared_ptr<KivCollection> KivChannelParticipation::membershipsForFilter(
    KivChannelMembershipFilter filter) {
  // Without a client the collection is still made, and its transaction then carries no user id.
  auto transaction = std::make_shared<KivChannelUserQueryTransaction>(
      channelId(), filter, client() ? client()->currentUserId() : std::nullopt);
  return KivCollection::initWithTransaction(std::move(transaction), client(),
                                            channelUserTransformer());
}

void KivChannelParticipation::updateUserTypeForChannel(const std::string& channelId,
                                                       const std::string& userId, Store& store,
                                                       KivChannelMembershipType type) {
  auto channel = store.objectForPrimaryKey<KivChannelModel>(StoreValue(channelId));
  auto member = store.objectForPrimaryKey<KivChannelUserModel>(
      StoreValue(KivChannelUserModel::primaryKeyForUser(userId, channelId)));
  const std::string membership = KivChannelUserModel::stringForMembershipType(type);
  // The membership is kept twice, on the member row and on the channel, and both copies change in
  // one transaction so that they cannot drift apart. The channel's copy is the one channelDidJoin
  // compares with "member" to decide whether to ask the service for the channel.
  kivTransactionWithBlock(store, [&] {
    if (member) member->setMembership(membership);
    if (channel) channel->setCurrentUserMembership(membership);
  });
}

void KivChannelParticipation::removeDataOfChannel(const std::string& channelId, Store& store,
                                                  const std::string& currentUserId) {
  const StoreValue id(channelId);
  auto channel = store.objectForPrimaryKey<KivChannelModel>(id);
  StoreResults members =
      store.objects<KivChannelUserModel>().where(StorePredicate::equal("channelId", id));
  // The user's unsent messages stay: the service holds no copy of them.
  StoreResults messages = store.objects<KivMessageModel>().where(
      StorePredicate::equal("channelId", id) && StorePredicate::not_(isUnsentMessage()));
  auto privileges = store.objectForPrimaryKey<KivChannelUserPrivilegesModel>(
      StoreValue(KivChannelUserPrivilegesModel::primaryKeyForUser(currentUserId, channelId)));
  // One transaction covers all the deletions, so observers do not meet members or messages whose
  // channel row has already gone.
  kivTransactionWithBlock(store, [&] {
    if (channel) store.deleteObject(*channel);
    store.deleteObjects(members);
    if (messages.isValid()) store.deleteObjects(messages);
    if (privileges) store.deleteObject(*privileges);
  });
}

}  // namespace kiv
