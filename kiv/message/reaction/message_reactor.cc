#include "kiv/message/reaction/message_reactor.h"

#include "kiv/client/client.h"
#include "kiv/client/error_code.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message.h"
#include "kiv/message/model/message_model.h"
#include "kiv/message/model/message_reaction_model.h"
#include "kiv/message/reaction/reaction_answer.h"
#include "kiv/message/reaction/reaction_state.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user.h"
#include "kiv/user/model/user_model.h"

namespace kiv {
namespace {

nlohmann::json reactionStateOf(const KivMessage& message) {
  return reactionState(message.myReactions(), message.reactions(),
                       static_cast<int64_t>(message.reactionsCount()));
}

// The display name of the current user as their stored view shows it.
std::optional<std::string> storedDisplayName(const std::shared_ptr<KivClient>& client,
                                             const std::optional<std::string>& userId) {
  if (!userId || !client->dataStore()) return std::nullopt;
  auto user = client->dataStore()->objectForPrimaryKey<KivUserModel>(StoreValue(*userId));
  if (!user) return std::nullopt;
  return KivUser(std::move(user), client).displayName();
}

}  // namespace

std::shared_ptr<KivMessageReactor> KivMessageReactor::initWithClient(
    std::shared_ptr<KivClient> client, std::shared_ptr<KivMessage> message) {
  return std::make_shared<KivMessageReactor>(SharedOnlyKey<KivMessageReactor>(), std::move(client),
                                             std::move(message));
}

void KivMessageReactor::addReactionWithReaction(const std::string& reactionName,
                                                Completion completion) {
  send(reactionName, false, std::move(completion));
}

void KivMessageReactor::removeReactionWithReaction(const std::string& reactionName,
                                                   Completion completion) {
  send(reactionName, true, std::move(completion));
}

void KivMessageReactor::send(const std::string& reactionName, bool isRemoving,
                             Completion completion) {
  auto messageId = message_ ? message_->messageId() : std::nullopt;
  if (!isStorableReactionName(reactionName) || !messageId) {
    if (completion) {
      MainQueue::shared().async(
          [completion] { completion(false, kivErrorWithCode(KivErrorCode::invalidInput)); });
    }
    return;
  }
  nlohmann::json snapshot = reactionStateOf(*message_);
  performOptimisticUpdateWithReaction(reactionName, isRemoving);

  nlohmann::json params = {
      {"referenceId", *messageId}, {"referenceType", "message"}, {"reactionName", reactionName}};
  sendReactionRequest(*this, &KivMessageReactor::keepAlive_, *client_->coordinator(),
                      std::move(params), isRemoving, std::move(snapshot), std::move(completion),
                      &KivMessageReactor::reactCompletionBlockWithParams);
}

void KivMessageReactor::performOptimisticUpdateWithReaction(const std::string& reactionName,
                                                            bool isRemoving) {
  // Nothing to change when it is not due: still sent, answered as usual.
  if (auto changed =
          reactionStateAfterChange(reactionStateOf(*message_), reactionName, isRemoving)) {
    performReactionUpdateWithParams(*changed);
  }
}

void KivMessageReactor::updateMessageReactionWithParams(
    const nlohmann::json& params, const std::shared_ptr<KivMessageModel>& messageModel) {
  if (!messageModel) return;
  messageModel->setReactionsCount(reactionStateTotal(params));
  messageModel->setMyReactions(KivMessageModel::convertArrayToString(reactionStateNames(params)));
  messageModel->setReactionsValue(reactionStateCounts(params));
}

void KivMessageReactor::performReactionUpdateWithParams(const nlohmann::json& params) {
  auto messageId = message_ ? message_->messageId() : std::nullopt;
  if (!messageId) return;
  client_->kivAsyncBackgroundStoreTransaction([messageId = *messageId, params](Store* store) {
    if (!store) return;
    kivTransactionWithBlock(*store, [&] {
      updateMessageReactionWithParams(
          params, store->objectForPrimaryKey<KivMessageModel>(StoreValue(messageId)));
    });
  });
}

void KivMessageReactor::reactCompletionBlockWithParams(const nlohmann::json& params,
                                                       bool isRemoving,
                                                       const std::optional<nlohmann::json>& result,
                                                       const nlohmann::json& initialReactions,
                                                       const std::optional<Error>& error,
                                                       Completion completion) {
  if (error) {
    // The snapshot goes back through the same writer as the optimistic write, after it.
    performReactionUpdateWithParams(initialReactions);
    MainQueue::shared().async([completion, error] {
      if (completion) completion(false, error);
    });
    return;
  }
  auto userId = client_->currentUserId();
  const KivReactionAnswer writes =
      KivReactionAnswer::of(params, isRemoving, result, userId,
                            isRemoving ? std::nullopt : storedDisplayName(client_, userId));
  client_->kivAsyncBackgroundStoreTransaction(
      [writes, completion = std::move(completion)](Store* store) mutable {
        if (store && !writes.writesNothing()) {
          kivTransactionWithBlock(*store,
                                  [&] { writes.writeInStore<KivMessageReactionModel>(*store); });
        }
        MainQueue::shared().async([completion = std::move(completion)] {
          if (completion) completion(true, std::nullopt);
        });
      });
}

}  // namespace kiv
