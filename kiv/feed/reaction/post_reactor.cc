#include "kiv/feed/reaction/post_reactor.h"

#include "kiv/client/client.h"
#include "kiv/client/error_code.h"
#include "kiv/feed/model/post.h"
#include "kiv/feed/model/post_model.h"
#include "kiv/feed/model/reaction_model.h"
#include "kiv/feed/reaction/reaction.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message_model.h"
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

nlohmann::json reactionStateOf(const KivPost& post) {
  return reactionState(post.myReactions(), post.reactions(),
                       static_cast<int64_t>(post.reactionsCount()));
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

std::shared_ptr<KivPostReactor> KivPostReactor::initWithClient(std::shared_ptr<KivClient> client,
                                                               std::shared_ptr<KivPost> post) {
  return std::make_shared<KivPostReactor>(SharedOnlyKey<KivPostReactor>(), std::move(client),
                                          std::move(post));
}

void KivPostReactor::addReaction(const std::string& reactionName, Completion completion) {
  send(reactionName, false, std::move(completion));
}

void KivPostReactor::removeReaction(const std::string& reactionName, Completion completion) {
  send(reactionName, true, std::move(completion));
}

void KivPostReactor::send(const std::string& reactionName, bool isRemoving, Completion completion) {
  auto postId = post_ ? post_->postId() : std::nullopt;
  if (!isStorableReactionName(reactionName) || !postId) {
    if (completion) {
      MainQueue::shared().async(
          [completion] { completion(false, kivErrorWithCode(KivErrorCode::invalidInput)); });
    }
    return;
  }
  nlohmann::json snapshot = reactionStateOf(*post_);
  updatePostReactionOptimistically(reactionName, isRemoving);

  nlohmann::json params = {
      {"referenceId", *postId},
      {"referenceType", KivReaction::valueForReferenceType(KivReactionReferenceType::post)},
      {"reactionName", reactionName}};
  sendReactionRequest(*this, &KivPostReactor::keepAlive_, *client_->coordinator(),
                      std::move(params), isRemoving, std::move(snapshot), std::move(completion),
                      &KivPostReactor::handleReactionUpdateCompletionWithParams);
}

void KivPostReactor::updatePostReactionOptimistically(const std::string& reactionName,
                                                      bool isRemoving) {
  // Nothing to change when it is not due: still sent, answered as usual.
  if (auto changed = reactionStateAfterChange(reactionStateOf(*post_), reactionName, isRemoving)) {
    updateReactionDataInStore(*changed);
  }
}

void KivPostReactor::updateReactionDataInStore(const nlohmann::json& reactionState) {
  auto postId = post_ ? post_->postId() : std::nullopt;
  if (!postId) return;
  client_->kivAsyncBackgroundStoreTransaction([postId = *postId, reactionState](Store* store) {
    if (!store) return;
    kivTransactionWithBlock(*store, [&] {
      auto post = store->objectForPrimaryKey<KivPostModel>(StoreValue(postId));
      if (!post) return;
      post->setReactionsCount(reactionStateTotal(reactionState));
      post->setMyReactions(KivPostModel::convertArrayToString(reactionStateNames(reactionState)));
      post->setReactions(reactionStateCounts(reactionState));
    });
  });
}

void KivPostReactor::handleReactionUpdateCompletionWithParams(
    const nlohmann::json& params, bool isRemoving, const std::optional<nlohmann::json>& result,
    const nlohmann::json& initialReactions, const std::optional<Error>& error,
    Completion completion) {
  if (error) {
    // The earlier state goes back through the same writer as the optimistic one, so it
    // cannot be overtaken by it; the completion does not wait for it.
    updateReactionDataInStore(initialReactions);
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
          kivTransactionWithBlock(*store, [&] { writes.writeInStore<KivReactionModel>(*store); });
        }
        MainQueue::shared().async([completion = std::move(completion)] {
          if (completion) completion(true, std::nullopt);
        });
      });
}

}  // namespace kiv
