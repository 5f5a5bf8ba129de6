/*
 * Applies the current user's reaction changes to the stored post and to the service. addReaction
 * and removeReaction both go through send, which queues the local change and then the request; the
 * answer comes back to handleReactionUpdateCompletionWithParams, which undoes or confirms it. One
 * KivReactionChange object travels that whole way and ties the answer to its write. The counts are
 * reached through the pair of functions made by counters().
 */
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

// The counts as the record holds them now.
nlohmann::json reactionStateOf(const KivPostModel& post) {
  // A missing or empty text gives no names, and counts that are missing or not a JSON object give
  // {}, so a post without reactions still yields a full state. The total is the stored one, not a
  // sum over the counts.
  auto text = post.myReactions();
  auto counts = post.reactions();
  return reactionState(text && !text->empty() ? KivPostModel::convertStringToArray(*text)
                                              : std::vector<std::string>{},
                       counts && counts->is_object() ? *counts : nlohmann::json::object(),
                       post.reactionsCount());
}

// Replaces all three fields from one state, so that total, names and counts stay in step. It opens
// no transaction itself; updateReactionDataInStore wraps it in one.
void setReactionState(KivPostModel& post, const nlohmann::json& reactionState) {
  post.setReactionsCount(reactionStateTotal(reactionState));
  post.setMyReactions(KivPostModel::convertArrayToString(reactionStateNames(reactionState)));
  post.setReactions(reactionStateCounts(reactionState));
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
  // Checked before anything is written or sent, so a rejected call leaves no change to take back.
  if (!isStorableReactionName(reactionName) || !postId) {
    if (completion) {
      MainQueue::shared().async(
          [completion] { completion(false, kivErrorWithCode(KivErrorCode::invalidInput)); });
    }
    return;
  }
  auto change = std::make_shared<KivReactionChange>(reactionName, isRemoving);
  // Queued before the request goes out, so that a rollback caused by the answer lands behind it.
  // The change is shared with the answer step, since the rollback must refer to the same object as
  // this write.
  writeReactionChange(*client_, counters(), change, false, nullptr);

  nlohmann::json params = {
      {"referenceId", *postId},
      {"referenceType", KivReaction::valueForReferenceType(KivReactionReferenceType::post)},
      {"reactionName", reactionName}};
  sendReactionRequest(*this, &KivPostReactor::keepAlive_, *client_->coordinator(),
                      std::move(params), isRemoving, std::move(change), std::move(completion),
                      &KivPostReactor::handleReactionUpdateCompletionWithParams);
}

void KivPostReactor::updatePostReactionOptimistically(const std::string& reactionName,
                                                      bool isRemoving) {
  // No request follows and the change is not kept here, so no later step of the reactor takes it
  // back.
  writeReactionChange(*client_, counters(),
                      std::make_shared<KivReactionChange>(reactionName, isRemoving), false,
                      nullptr);
}

void KivPostReactor::updateReactionDataInStore(const nlohmann::json& reactionState) {
  auto postId = post_ ? post_->postId() : std::nullopt;
  if (!postId) return;
  client_->kivAsyncBackgroundStoreTransaction([postId = *postId, reactionState](Store* store) {
    if (!store) return;
    kivTransactionWithBlock(*store, [&] {
      // Looked up inside the transaction: a post deleted since the call is skipped, not created
      // again.
      if (auto post = store->objectForPrimaryKey<KivPostModel>(StoreValue(postId)))
        setReactionState(*post, reactionState);
    });
  });
}

KivReactionCounters KivPostReactor::counters() const {
  auto postId = post_ ? post_->postId() : std::nullopt;
  // Holds the id by value and searches whichever store it is handed, so it needs neither the
  // reactor nor its post when a write runs later. Without an id it finds nothing: the read gives
  // nullopt and the write does nothing.
  auto find = [postId](Store& store) {
    return postId ? store.objectForPrimaryKey<KivPostModel>(StoreValue(*postId)) : nullptr;
  };
  return {[find](Store& store) -> std::optional<nlohmann::json> {
            auto post = find(store);
            if (!post) return std::nullopt;
            return reactionStateOf(*post);
          },
          [find](Store& store, const nlohmann::json& state) {
            if (auto post = find(store)) setReactionState(*post, state);
          }};
}

void KivPostReactor::handleReactionUpdateCompletionWithParams(
    const nlohmann::json& params, bool isRemoving, const std::optional<nlohmann::json>& result,
    const std::shared_ptr<KivReactionChange>& change, const std::optional<Error>& error,
    Completion completion) {
  if (error) {
    // Only this call's change is taken back, through the same writer as the change, so
    // it cannot be overtaken by it; the completion runs once the counts are back.
    writeReactionChange(*client_, counters(), change, true,
                        [completion = std::move(completion), error](const std::optional<Error>&) {
                          // The rollback's own result is ignored; the caller gets the error of the
                          // request.
                          if (completion) completion(false, error);
                        });
    return;
  }
  auto userId = client_->currentUserId();
  // Only an add looks up the display name, as a removal deletes a record instead of storing one.
  const KivReactionAnswer writes =
      KivReactionAnswer::of(params, isRemoving, result, userId,
                            isRemoving ? std::nullopt : storedDisplayName(client_, userId));
  completeAcceptedReaction<KivReactionModel>(*client_, writes, change, std::move(completion));
}

}  // namespace kiv
