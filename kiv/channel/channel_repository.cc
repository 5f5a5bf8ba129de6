/*
 * Turns channel requests into live objects and lists, sends channel settings to the service and
 * keeps a running unread total. Objects and lists share one path: a transaction built from the
 * arguments goes to KivObject or KivCollection, with a transformer that wraps stored records as
 * KivChannel. Settings go through sendSetting, which files the request under its setting and
 * channel; the answer is then either stored by the background writer or passed straight to the
 * completion. The total is seeded once, then follows store notifications through a map of unread
 * counts by row key.
 */
#include "kiv/channel/channel_repository.h"

#include <algorithm>
#include <limits>

#include "kiv/channel/channel_notifications_manager.h"
#include "kiv/channel/channel_query_builder.h"
#include "kiv/channel/model/channel.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/channel/transactions/channel_create_transactions.h"
#include "kiv/channel/transactions/channel_lookup_transactions.h"
#include "kiv/channel/transactions/channel_query_transaction.h"
#include "kiv/channel/transactions/channel_search_transactions.h"
#include "kiv/client/client.h"
#include "kiv/client/error_code.h"
#include "kiv/client/notification_setting_calls.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/object.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/store.h"

namespace kiv {
namespace {

// Reports through the main queue in a later task, so a caller never gets its completion from
// inside its own call. The first argument is true exactly when there is no error; for a
// StatusCompletion it therefore reads as "not allowed" whenever an error is passed.
template <class Completion>
void completeLater(const Completion& completion, const std::optional<Error>& error) {
  if (!completion) return;
  MainQueue::shared().async([completion, error] { completion(!error, error); });
}

}  // namespace

std::shared_ptr<KivChannelRepository> KivChannelRepository::initWithClient(
    std::shared_ptr<KivClient> client) {
  // The constructor is private, which rules out std::make_shared. startUnreadTotal has to wait
  // until the shared_ptr exists: inside the constructor weak_from_this() would be empty, and the
  // observer could never reach the repository.
  std::shared_ptr<KivChannelRepository> repository(new KivChannelRepository(std::move(client)));
  repository->startUnreadTotal();
  return repository;
}

KivChannelRepository::KivChannelRepository(std::shared_ptr<KivClient> client)
    : client_(std::move(client)) {}

KivChannelRepository::~KivChannelRepository() = default;

void KivChannelRepository::updateReadToSegmentIfNecessaryForChannelUserModelInTransaction(
    const std::shared_ptr<KivChannelUserModel>& member,
    const std::shared_ptr<KivChannelModel>& channel, uint64_t readToSegment) {
  auto advance = [readToSegment](auto& record) {
    // The stored value is signed but compared as unsigned, so a negative one counts as very large
    // and is kept: -1 becomes 18446744073709551615. With 5 stored, 8 is written; with 8 stored, 5
    // changes nothing.
    const int64_t stored = record.readToSegment();
    if (stored == 0 || static_cast<uint64_t>(stored) < readToSegment) {
      record.setReadToSegment(static_cast<int64_t>(readToSegment));
    }
  };
  if (member) advance(*member);
  if (channel) advance(*channel);
}

int64_t KivChannelRepository::computeUnreadCountFromResults(const StoreResults& results) {
  int64_t sum = 0;
  for (size_t i = 0; i < results.count(); ++i) {
    auto channel = results.at<KivChannelModel>(i);
    // A record that can't be read as a channel is skipped. A sum that would overflow stops the
    // loop and gives the largest int64_t instead of wrapping round to a negative total.
    if (channel && __builtin_add_overflow(sum, channel->unreadCount(), &sum)) {
      return std::numeric_limits<int64_t>::max();
    }
  }
  return sum;
}

// Without a client, a data store or valid results, the total stays 0 and nothing is observed.
void KivChannelRepository::startUnreadTotal() {
  if (!client_ || !client_->dataStore()) return;
  StoreResults members = client_->dataStore()->objects<KivChannelModel>();
  if (!members.isValid()) return;
  members = members.where(StorePredicate::equal("currentUserMembership", StoreValue("member")));
  // Set directly and not through setTotalUnreadCount, so the first value is not announced; it is
  // there to read as soon as initWithClient returns.
  totalUnreadCount_ = static_cast<uint64_t>(computeUnreadCountFromResults(members));
  // The callback holds the repository weakly, so observing the store does not keep the repository
  // alive. A delivery that carries an error leaves the last total standing.
  std::weak_ptr<KivChannelRepository> weak = weak_from_this();
  notification_ = members.observe([weak](const StoreResults& results,
                                         const std::optional<StoreChangeSet>& changes,
                                         const std::optional<Error>& error) {
    auto self = weak.lock();
    if (!self || error) return;
    self->memberChannelsChanged(results, changes);
  });
}

// The sum over every member channel, as computeUnreadCountFromResults gives it, kept up
// to date from the change sets: a change reads only the records it inserted or
// modified, not every member channel.
void KivChannelRepository::memberChannelsChanged(const StoreResults& results,
                                                 const std::optional<StoreChangeSet>& changes) {
  // These are the row keys after the change, while memberKeys_ still has those from before it.
  // Deletions and modifications carry old positions, insertions new ones, so each must be looked
  // up in the right list.
  const StoreRowKeys& keys = results.keys();
  auto remember = [&](size_t index) {
    auto channel = index < keys.size() ? results.at<KivChannelModel>(index) : nullptr;
    if (channel) unreadByKey_[keys[index]] = channel->unreadCount();
  };
  // Without a change set there is nothing to work from, so the map is rebuilt from all the
  // results.
  if (!changes) {
    unreadByKey_.clear();
    for (size_t i = 0; i < keys.size(); ++i) remember(i);
  } else {
    // Deletions go first: if a row's key is both deleted and inserted in one change set, erasing
    // it afterwards would lose the count just remembered.
    for (size_t d : changes->deletions) {
      if (d < memberKeys_.size()) unreadByKey_.erase(memberKeys_[d]);
    }
    for (size_t i : changes->insertions) remember(i);
    std::vector<size_t> insertions = changes->insertions;
    // The loop below stops at the first insertion past the index, so it needs them ascending. With
    // {3, 1} and index 1 it would stop at 3 and miss the row inserted at 1.
    std::sort(insertions.begin(), insertions.end());
    for (size_t m : changes->modifications) {
      // A modified row stays in place: its new index skips the deleted rows before it
      // and the inserted rows up to it.
      size_t index = m - static_cast<size_t>(std::count_if(changes->deletions.begin(),
                                                           changes->deletions.end(),
                                                           [m](size_t d) { return d < m; }));
      for (size_t inserted : insertions) {
        if (inserted > index) break;
        ++index;
      }
      remember(index);
    }
  }
  // Replaced only now, because the deletions above needed the old keys; the next change set counts
  // its old positions from this list.
  memberKeys_ = keys;
  // Added up afresh from the remembered counts, which reads no records, with the same cap on
  // overflow as computeUnreadCountFromResults.
  int64_t sum = 0;
  for (const auto& entry : unreadByKey_) {
    if (__builtin_add_overflow(sum, entry.second, &sum)) {
      sum = std::numeric_limits<int64_t>::max();
      break;
    }
  }
  setTotalUnreadCount(static_cast<uint64_t>(sum));
}

void KivChannelRepository::setTotalUnreadCount(uint64_t count) {
  if (count == totalUnreadCount_) return;
  // Stored before the announcement, so an observer that reads totalUnreadCount() when told gets
  // the new value.
  totalUnreadCount_ = count;
  announceChange("totalUnreadCount");
}

KivModelTransformer KivChannelRepository::channelTransformer() {
  // The strong capture lets the transformer use client_ for as long as it exists, so whoever keeps
  // the transformer also keeps this repository. A record of another type gives null.
  return [self = shared_from_this()](
             const std::shared_ptr<KivStoreModel>& record) -> std::shared_ptr<KivModelProtocol> {
    auto channel = std::dynamic_pointer_cast<KivChannelModel>(record);
    if (!channel) return nullptr;
    return KivChannel::initWithModel(std::move(channel), self->client_);
  };
}

std::shared_ptr<KivCollection> KivChannelRepository::channelsForFilter(
    KivChannelQueryFilter filter) {
  return channelsForFilter(filter, {}, {});
}

std::shared_ptr<KivCollection> KivChannelRepository::channelsForFilter(
    KivChannelQueryFilter filter, std::vector<std::string> includingTags,
    std::vector<std::string> excludingTags) {
  return KivCollection::initWithTransaction(
      std::make_shared<KivChannelQueryTransaction>(filter, std::move(includingTags),
                                                   std::move(excludingTags)),
      client_, channelTransformer());
}

std::shared_ptr<KivObject> KivChannelRepository::liveChannel(
    std::shared_ptr<KivObjectTransactionProtocol> transaction) {
  // Transactions of this kind need the current user's id, and it must be set before the
  // transaction is handed to the live object. Other kinds pass through unchanged, and without a
  // client the id is set to none.
  if (auto channel = std::dynamic_pointer_cast<KivChannelObjectTransaction>(transaction)) {
    channel->setCurrentUserId(client_ ? client_->currentUserId() : std::nullopt);
  }
  return KivObject::initWithTransaction(std::move(transaction), client_, channelTransformer());
}

std::shared_ptr<KivObject> KivChannelRepository::createChannel(
    const std::optional<std::string>& channelId, KivChannelCreateType type,
    std::vector<std::string> users) {
  // The six arguments select the full form below; the {} is the tag list. The metadata is an
  // explicit empty object because a default json value would be null.
  return createChannel(channelId, std::nullopt, type, nlohmann::json::object(), {},
                       std::move(users));
}

std::shared_ptr<KivObject> KivChannelRepository::createChannel(
    const std::optional<std::string>& channelId, const std::optional<std::string>& displayName,
    KivChannelCreateType type, nlohmann::json metadata, std::vector<std::string> users) {
  return createChannel(channelId, displayName, type, std::move(metadata), {}, std::move(users));
}

std::shared_ptr<KivObject> KivChannelRepository::createChannel(
    const std::optional<std::string>& channelId, const std::optional<std::string>& displayName,
    KivChannelCreateType type, nlohmann::json metadata, std::vector<std::string> tags,
    std::vector<std::string> users) {
  // The channel id travels beside the config, not in it, so an absent id reaches the transaction
  // as absent.
  KivChannelCreateConfig config;
  config.channelType = type;
  config.metadata = std::move(metadata);
  config.tags = std::move(tags);
  config.userIds = std::move(users);
  config.displayName = displayName;
  return liveChannel(std::make_shared<KivChannelCreateTransaction>(channelId, std::move(config)));
}

std::shared_ptr<KivObject> KivChannelRepository::createConversation(
    const std::string& userId, const std::optional<std::string>& displayName,
    nlohmann::json metadata, std::vector<std::string> tags) {
  KivConversationCreateConfig config;
  config.userId = userId;
  config.metadata = std::move(metadata);
  config.tags = std::move(tags);
  config.displayName = displayName;
  return liveChannel(std::make_shared<KivConversationCreateTransaction>(std::move(config)));
}

std::shared_ptr<KivObject> KivChannelRepository::joinChannel(const std::string& channelId,
                                                             KivChannelType type) {
  return liveChannel(std::make_shared<KivChannelJoinTransaction>(channelId, type));
}

std::shared_ptr<KivObject> KivChannelRepository::getDistinctChannelWithUsers(
    std::vector<std::string> users, KivChannelType type) {
  return liveChannel(std::make_shared<KivChannelGetByDistinctTransaction>(std::move(users), type));
}

std::shared_ptr<KivObject> KivChannelRepository::getChannel(const std::string& channelId) {
  return liveChannel(std::make_shared<KivChannelGetTransaction>(channelId));
}

void KivChannelRepository::setMetadataForChannel(const std::string& channelId,
                                                 const nlohmann::json& data,
                                                 Completion completion) {
  // Arrays, strings, numbers and null all fail is_object() and are refused here; an empty object
  // passes and is sent.
  if (channelId.empty() || !data.is_object()) {
    completeLater(completion, kivErrorWithCode(KivErrorCode::invalidInput));
    return;
  }
  sendChannelSetting("setMetadata", channelSetMetadataEndpoint(), channelId,
                     {{"channelId", channelId}, {"metadata", data}}, true, std::move(completion));
}

void KivChannelRepository::setTagsForChannel(const std::string& channelId,
                                             const std::optional<std::vector<std::string>>& tags,
                                             Completion completion) {
  if (channelId.empty()) {
    completeLater(completion, kivErrorWithCode(KivErrorCode::invalidInput));
    return;
  }
  // An absent list becomes an explicit empty array, since a default json value would go out as
  // null. This is the one setting sent with holdStrongly false, so a pending tags request does not
  // keep the repository alive.
  sendChannelSetting(
      "setTags", channelSetTagsEndpoint(), channelId,
      {{"channelId", channelId}, {"tags", tags ? nlohmann::json(*tags) : nlohmann::json::array()}},
      false, std::move(completion));
}

void KivChannelRepository::setDisplayNameForChannel(const std::string& channelId,
                                                    const std::optional<std::string>& displayName,
                                                    Completion completion) {
  if (channelId.empty()) {
    completeLater(completion, kivErrorWithCode(KivErrorCode::invalidInput));
    return;
  }
  sendChannelSetting("setDisplayName", channelSetDisplayNameEndpoint(), channelId,
                     {{"channelId", channelId}, {"displayName", displayName.value_or("")}}, true,
                     std::move(completion));
}

void KivChannelRepository::setNotificationStatusForChannel(const std::string& channelId,
                                                           const nlohmann::json& status,
                                                           Completion completion) {
  if (channelId.empty()) {
    completeLater(completion, kivErrorWithCode(KivErrorCode::invalidInput));
    return;
  }
  // Uses sendSetting directly, as this answer carries no channel to store. The status is passed on
  // unchecked, whatever its json type, and the completion runs straight from the answer.
  sendSetting("setNotifications", channelSetNotificationsEndpoint(), channelId,
              {{"channelId", channelId}, {"status", status}}, true,
              [completion](KivChannelRepository&, const std::optional<nlohmann::json>&,
                           const std::optional<Error>& error) {
                if (completion) completion(!error, error);
              });
}

void KivChannelRepository::getNotificationStatusForChannel(const std::string& channelId,
                                                           StatusCompletion completion) {
  if (channelId.empty()) {
    completeLater(completion, kivErrorWithCode(KivErrorCode::invalidInput));
    return;
  }
  sendSetting("getNotifications", KivChannelNotificationsManager::getIsAllowedEndpoint(), channelId,
              {{"level", "channel"}, {"channelId", channelId}}, true,
              [completion](KivChannelRepository&, const std::optional<nlohmann::json>& result,
                           const std::optional<Error>& error) {
                if (!completion) return;
                // The error is tested first, so a failed read reports not allowed without looking
                // at the result.
                completion(!error && isPushNotifiableIn(result), error);
              });
}

std::shared_ptr<KivChannelNotificationsManager>
KivChannelRepository::notificationManagerForChannelId(const std::string& channelId) {
  return std::make_shared<KivChannelNotificationsManager>(client_, channelId);
}

void KivChannelRepository::sendChannelSetting(const std::string& tokenKey,
                                              const std::string& endpoint,
                                              const std::string& channelId, nlohmann::json params,
                                              bool holdStrongly, Completion completion) {
  // The answer handler gets the repository as an argument instead of capturing it, which leaves
  // the choice between a strong and a weak hold to sendSetting.
  sendSetting(tokenKey, endpoint, channelId, std::move(params), holdStrongly,
              [completion](KivChannelRepository& self, const std::optional<nlohmann::json>& result,
                           const std::optional<Error>& error) {
                self.storeChannelAnswer(result, error, completion);
              });
}

void KivChannelRepository::sendSetting(const std::string& tokenKey, const std::string& endpoint,
                                       const std::string& channelId, nlohmann::json params,
                                       bool holdStrongly, SettingAnswer answered) {
  auto coordinator = client_ ? client_->coordinator() : nullptr;
  if (!coordinator) {
    // Nothing is sent without a coordinator, but the answer still comes from a later main queue
    // task. That task holds the repository until it has run, whatever holdStrongly says.
    MainQueue::shared().async([self = shared_from_this(), answered] {
      answered(*self, std::nullopt, kivErrorWithCode(KivErrorCode::noConnection));
    });
    return;
  }
  // One waiting request per setting and channel: a newer call replaces only the same
  // channel's, so offline edits of two channels both go out.
  auto key = std::make_pair(tokenKey, channelId);
  // Numbers the requests across all settings and channels, so that an answer can tell whether the
  // entry under its key is still its own.
  const uint64_t call = ++calls_;
  std::shared_ptr<KivChannelRepository> strong = holdStrongly ? shared_from_this() : nullptr;
  std::weak_ptr<KivChannelRepository> weak = weak_from_this();
  auto token = coordinator->beginRetryableRequest(
      KivNetworkRequest::requestWithEndpoint(endpoint, std::move(params)),
      [strong, weak, key, call, answered = std::move(answered)](
          const std::shared_ptr<KivNetworkRequest>&, const std::optional<nlohmann::json>& result,
          const std::optional<Error>& error) {
        // With a weak hold and the repository gone, the answer is dropped here and the completion
        // does not run.
        auto self = strong ? strong : weak.lock();
        if (!self) return;
        // If call 1 was replaced by call 2 under the same key, a late answer to call 1 finds 2 in
        // the entry and leaves it, so the newer request keeps its token. The entry goes before the
        // handler runs, so ongoingRequestCount() no longer includes this request by then.
        if (auto it = self->ongoingRequests_.find(key);
            it != self->ongoingRequests_.end() && it->second.call == call) {
          self->ongoingRequests_.erase(it);
        }
        answered(*self, result, error);
      });
  // Assigning over an earlier entry for the same key lets go of that request's token.
  ongoingRequests_[key] = OngoingRequest{call, std::move(token)};
}

// The block captures the answer and the completion but not the repository, so once it is queued
// the write and the completion go ahead even if the repository is released.
void KivChannelRepository::storeChannelAnswer(const std::optional<nlohmann::json>& result,
                                              const std::optional<Error>& error,
                                              Completion completion) {
  client_->kivAsyncBackgroundStoreTransaction([result, error, completion](Store* store) {
    // The first failure wins: the request's own error, then a store that did not open, then a
    // failed write. A failed request writes nothing. An answer with neither result nor error also
    // writes nothing but reports success.
    std::optional<Error> outcome = error;
    if (!outcome && !store) {
      outcome = storeError(StoreErrorCode::openFailed, "the data store did not open");
    }
    if (!outcome && result) {
      outcome = kivTransactionWithBlock(
          *store, [&] { KivChannelModel::kivCreateOrUpdateInStore(*store, *result); });
    }
    // The block runs on the background writer, so the completion has to be sent back to the main
    // queue.
    completeLater(completion, outcome);
  });
}

// The factory gets the client alone, so the queries made from it do not depend on this repository
// staying alive.
std::shared_ptr<KivChannelQueryBuilder> KivChannelRepository::channelCollection() {
  return std::make_shared<KivChannelQueryBuilder>(client_);
}

std::shared_ptr<KivCollection> KivChannelRepository::suggestedChannelCollection() {
  return KivCollection::initWithTransaction(std::make_shared<KivChannelSuggestionTransaction>(),
                                            client_, channelTransformer());
}

std::shared_ptr<KivCollection> KivChannelRepository::searchChannel(
    const std::optional<std::string>& displayName) {
  // An absent name is passed on as absent, not turned into an empty string, so the transaction can
  // tell the two apart.
  return KivCollection::initWithTransaction(
      std::make_shared<KivChannelSearchTransaction>(displayName), client_, channelTransformer());
}

}  // namespace kiv
