/*
 * Carries a reaction call through three steps: change the stored message's counters, send the
 * request, then on the answer undo that change or store the reaction record. Adding and removing
 * meet in send(), whose one KivReactionChange object goes first to the counter write and then,
 * with the request, to reactCompletionBlockWithParams. The counters are reached through the two
 * functions that counters() builds, which look the message up by id in each write instead of
 * holding a record.
 */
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

// The counters as the record holds them now.
nlohmann::json reactionStateOf(const KivMessageModel& message) {
  // An absent or empty text means no reactions of the user's own and is not handed to the
  // converter; counts that are not an object are taken as an empty one.
  auto text = message.myReactions();
  auto counts = message.reactionsValue();
  return reactionState(text && !text->empty() ? KivMessageModel::convertStringToArray(*text)
                                              : std::vector<std::string>{},
                       counts && counts->is_object() ? *counts : nlohmann::json::object(),
                       message.reactionsCount());
}

// The display name of the current user as their stored view shows it.
std::optional<std::string> storedDisplayName(const std::shared_ptr<KivClient>& client,
                                             const std::optional<std::string>& userId) {
  // Without a user id, a data store or a stored user there is no name, and the reaction record is
  // then written without "reactorDisplayName".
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
  // Checked before anything else, so a refused call leaves the counters untouched and sends no
  // request. The completion is queued instead of called directly, so the caller's own code
  // finishes first, as it does with an answered call.
  if (!isStorableReactionName(reactionName) || !messageId) {
    if (completion) {
      MainQueue::shared().async(
          [completion] { completion(false, kivErrorWithCode(KivErrorCode::invalidInput)); });
    }
    return;
  }
  // Shared, because the background write notes in this object what it altered and the answer step
  // later needs those same notes to undo it. A fresh object in the answer step would have nothing
  // to undo.
  auto change = std::make_shared<KivReactionChange>(reactionName, isRemoving);
  // Queued ahead of the request, so that any write the answer leads to comes behind this one in
  // the background writer. No callback is given: a failure stays in the change and is picked up
  // when the call completes.
  writeReactionChange(*client_, counters(), change, false, nullptr);

  nlohmann::json params = {
      {"referenceId", *messageId}, {"referenceType", "message"}, {"reactionName", reactionName}};
  // The parameters are used twice: as the request's body and, handed back to the answer step, as
  // the base of the stored reaction record.
  sendReactionRequest(*this, &KivMessageReactor::keepAlive_, *client_->coordinator(),
                      std::move(params), isRemoving, std::move(change), std::move(completion),
                      &KivMessageReactor::reactCompletionBlockWithParams);
}

void KivMessageReactor::performOptimisticUpdateWithReaction(const std::string& reactionName,
                                                            bool isRemoving) {
  // The change object is not kept here, so this update stands alone: no request follows it, and no
  // later step holds what undo() would need.
  writeReactionChange(*client_, counters(),
                      std::make_shared<KivReactionChange>(reactionName, isRemoving), false,
                      nullptr);
}

void KivMessageReactor::updateMessageReactionWithParams(
    const nlohmann::json& params, const std::shared_ptr<KivMessageModel>& messageModel) {
  if (!messageModel) return;
  // All three values come from one state and are replaced together, so the total, the user's own
  // names and the counts per name keep matching.
  messageModel->setReactionsCount(reactionStateTotal(params));
  messageModel->setMyReactions(KivMessageModel::convertArrayToString(reactionStateNames(params)));
  messageModel->setReactionsValue(reactionStateCounts(params));
}

void KivMessageReactor::performReactionUpdateWithParams(const nlohmann::json& params) {
  auto messageId = message_ ? message_->messageId() : std::nullopt;
  if (!messageId) return;
  // Only the id and the parameters are captured, and the record is looked up inside the write. A
  // message that has been deleted by then is not found, and the update does nothing.
  client_->kivAsyncBackgroundStoreTransaction([messageId = *messageId, params](Store* store) {
    if (!store) return;
    kivTransactionWithBlock(*store, [&] {
      updateMessageReactionWithParams(
          params, store->objectForPrimaryKey<KivMessageModel>(StoreValue(messageId)));
    });
  });
}

KivReactionCounters KivMessageReactor::counters() const {
  auto messageId = message_ ? message_->messageId() : std::nullopt;
  // Captures the id by value and not the reactor, so the functions built from it can run in a
  // background write whatever becomes of this object.
  auto find = [messageId](Store& store) {
    return messageId ? store.objectForPrimaryKey<KivMessageModel>(StoreValue(*messageId)) : nullptr;
  };
  return {[find](Store& store) -> std::optional<nlohmann::json> {
            auto model = find(store);
            // No stored message means no state, which makes writeReactionChange leave out the
            // write step as well.
            if (!model) return std::nullopt;
            return reactionStateOf(*model);
          },
          [find](Store& store, const nlohmann::json& state) {
            updateMessageReactionWithParams(state, find(store));
          }};
}

void KivMessageReactor::reactCompletionBlockWithParams(
    const nlohmann::json& params, bool isRemoving, const std::optional<nlohmann::json>& result,
    const std::shared_ptr<KivReactionChange>& change, const std::optional<Error>& error,
    Completion completion) {
  if (error) {
    // Only this call's change is taken back, through the same writer as the change, after
    // it; the completion runs once the counters are back.
    writeReactionChange(*client_, counters(), change, true,
                        [completion = std::move(completion), error](const std::optional<Error>&) {
                          if (completion) completion(false, error);
                        });
    return;
  }
  auto userId = client_->currentUserId();
  // The display name is looked up just for an addition, since a removal stores no record that
  // could hold it.
  const KivReactionAnswer writes =
      KivReactionAnswer::of(params, isRemoving, result, userId,
                            isRemoving ? std::nullopt : storedDisplayName(client_, userId));
  // Also called when the answer carried no usable id: there is then no record to write, and the
  // outcome rests on the counter write alone.
  completeAcceptedReaction<KivMessageReactionModel>(*client_, writes, change,
                                                    std::move(completion));
}

}  // namespace kiv
