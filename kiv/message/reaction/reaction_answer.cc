/*
 * Holds the storing side of a reaction call: it works out what an answer writes, makes or undoes
 * the counter change, and ends an accepted call. The steps are tied by the change's writeFailure,
 * which writeReactionChange sets and completeAcceptedReaction reads, so the counter write has to
 * be queued first. Callbacks go to the main queue after the background work is done.
 */
#include "kiv/message/reaction/reaction_answer.h"

#include "kiv/client/client.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/reaction/reaction_state.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/json/json_reader.h"

namespace kiv {

KivReactionAnswer KivReactionAnswer::of(const nlohmann::json& params, bool isRemoving,
                                        const std::optional<nlohmann::json>& result,
                                        const std::optional<std::string>& reactorId,
                                        const std::optional<std::string>& reactorDisplayName) {
  // A missing result becomes JSON null, so both branches can look for their id without a case of
  // their own for it.
  const nlohmann::json answer = result.value_or(nullptr);
  KivReactionAnswer writes;
  if (isRemoving) {
    writes.removedId = json::stringAt(answer, "removedId");
  } else if (auto addedId = json::stringAt(answer, "addedId"); addedId && !addedId->empty()) {
    // Parameters with "reactionName" "like" and an answer with "addedId" "r9" give a copy of those
    // parameters plus "_id" "r9".
    writes.added = params;
    (*writes.added)["_id"] = *addedId;
    if (reactorId) (*writes.added)["reactorId"] = *reactorId;
    if (reactorDisplayName) (*writes.added)["reactorDisplayName"] = *reactorDisplayName;
  }
  return writes;
}

void writeReactionChange(KivClient& client, KivReactionCounters counters,
                         std::shared_ptr<KivReactionChange> change, bool undo,
                         std::function<void(const std::optional<Error>& failure)> done) {
  client.kivAsyncBackgroundStoreTransaction([counters = std::move(counters),
                                             change = std::move(change), undo,
                                             done = std::move(done)](Store* store) mutable {
    // Made on the counters as they stand now, which may hold other changes made since
    // the call (another member's reaction, the user's next call).
    if (!undo) change->forget();
    std::optional<Error> failure = kivBackgroundTransaction(store, [&] {
      auto state = counters.read(*store);
      // A record that is not stored, or a change that is not due, leaves the counters as they are.
      if (!state) return;
      if (auto changed = undo ? change->undo(*state) : change->apply(*state))
        counters.write(*store, *changed);
    });
    // apply() marks the change as made before the transaction has ended. When that fails the mark
    // is cleared, or a later undo would take back a change that was not stored. An undo's own
    // failure goes to `done` alone.
    if (!undo) {
      if (failure) change->forget();
      change->writeFailure = failure;
    }
    if (done) MainQueue::shared().async([done = std::move(done), failure] { done(failure); });
  });
}

void completeAcceptedReaction(KivClient& client, std::function<void(Store& store)> writeRecord,
                              std::shared_ptr<KivReactionChange> change,
                              std::function<void(bool, const std::optional<Error>&)> completion) {
  client.kivAsyncBackgroundStoreTransaction(
      [writeRecord = std::move(writeRecord), change = std::move(change),
       completion = std::move(completion)](Store* store) mutable {
        // The call succeeded only when what it stores did: the counters and the record.
        std::optional<Error> failure = change->writeFailure;
        if (writeRecord) {
          auto written = kivBackgroundTransaction(store, [&] { writeRecord(*store); });
          // The record is written even after a failed counter write, and when both fail the
          // counter write's error is the one reported.
          if (!failure) failure = written;
        }
        MainQueue::shared().async([completion = std::move(completion), failure] {
          if (completion) completion(!failure, failure);
        });
      });
}

}  // namespace kiv
