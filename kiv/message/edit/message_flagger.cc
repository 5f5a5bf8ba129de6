/*
 * Sends flag and unflag requests for one message and answers whether the current user has flagged
 * it. Flagging goes from the request to a background write of the reply and then to the completion
 * on the main queue. The question is settled from the cheapest source that decides it: the number
 * cached on the record, then the message's filter, then the service. Pending requests own the
 * flagger through the shared pointer in their callbacks.
 */
#include "kiv/message/edit/message_flagger.h"

#include "kiv/client/client.h"
#include "kiv/client/error_code.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message.h"
#include "kiv/message/model/message_model.h"
#include "kiv/message/model/message_reply_import.h"
#include "kiv/network/coordinator/kept_request.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"

namespace kiv {

std::shared_ptr<KivMessageFlagger>
KivMessageFlagger::initWithClient(std::shared_ptr<KivClient> client,
                                  std::shared_ptr<KivMessage> message) {
  return std::make_shared<KivMessageFlagger>(SharedOnlyKey<KivMessageFlagger>(), std::move(client),
                                             std::move(message));
}

void KivMessageFlagger::flagWithCompletion(Completion completion) {
  sendFlagRequest("message.flag", std::move(completion));
}

void KivMessageFlagger::unflagWithCompletion(Completion completion) {
  sendFlagRequest("message.unflag", std::move(completion));
}

void KivMessageFlagger::sendFlagRequest(const char *endpoint,
                                        Completion completion) {
  auto messageId = message_ ? message_->messageId() : std::nullopt;
  // Covers both a flagger made without a message and a message that has no id.
  if (!messageId) {
    if (completion) {
      MainQueue::shared().async([completion] {
        completion(false, kivErrorWithCode(KivErrorCode::invalidInput));
      });
    }
    return;
  }
  // The pending answer holds the flagger: dropping it at once still delivers.
  beginKeptRetryableRequest(
      *client_->coordinator(),
      KivNetworkRequest::requestWithEndpoint(
          endpoint, nlohmann::json{{"messageId", *messageId}}),
      [self = shared_from_this(),
       completion](const std::shared_ptr<KivNetworkRequest> &,
                   const std::optional<nlohmann::json> &result,
                   const std::optional<Error> &error) {
        self->flagCompletionBlockWithResult(result, error, completion);
      });
}

void KivMessageFlagger::flagCompletionBlockWithResult(
    const std::optional<nlohmann::json> &result,
    const std::optional<Error> &error, Completion completion) {
  client_->kivAsyncBackgroundStoreTransaction([result, error, completion](Store* store) {
    // A flag the service took but the store did not keep is reported with the
    // write's error.
    std::optional<Error> outcome = error;
    // A request error skips the write and is passed on as it is. An answer with neither error nor
    // body also skips it, and counts as success.
    if (!outcome && result) {
      // The store may be null here. The block that dereferences it runs only after
      // kivBackgroundTransaction has checked it.
      outcome =
          kivBackgroundTransaction(store, [&] { importSyncedMessagesAndUsers(*store, *result); });
    }
    if (completion)
      MainQueue::shared().async([completion, outcome] { completion(!outcome, outcome); });
  });
}

void KivMessageFlagger::isFlagByMeWithCompletion(FlagAnswer completion) {
  const int32_t cached = message_ ? message_->cachedIsFlagByMe() : 0;
  // The cached number has three states: above 0 is yes, below 0 is no, and 0 means not known yet.
  // A "no" is therefore stored as -1, and the next call answers false from it without a request.
  if (cached != 0) {
    completion(cached > 0);
    return;
  }
  auto record = message_ ? message_->messageModel() : nullptr;
  auto store = client_->dataStore();
  auto cache = [record, store](bool flagged) {
    // Written only to a record that still exists: a deleted one has nobody to
    // answer for.
    if (!record || record->isInvalidated() || !store)
      return;
    kivTransactionWithBlock(
        *store, [&] { record->setCachedIsFlagByMe(flagged ? 1 : -1); });
  };
  auto messageId = message_ ? message_->messageId() : std::nullopt;
  // A filter can say yes wrongly, so only its "no" is final and gets cached; a "yes" leads to the
  // request below. The id is tested first because a null message has none, which keeps the filter
  // call from dereferencing null.
  if (!messageId || !message_->bloomFilterIsFlagByMe()) {
    cache(false);
    completion(false);
    return;
  }
  beginKeptRetryableRequest(
      *client_->coordinator(),
      KivNetworkRequest::requestWithEndpoint(
          "message.isFlagByMe", nlohmann::json{{"messageId", *messageId}}),
      [self = shared_from_this(), cache,
       completion](const std::shared_ptr<KivNetworkRequest> &,
                   const std::optional<nlohmann::json> &result,
                   const std::optional<Error> &error) {
        auto flagged = !error && result ? json::boolAt(*result, "isFlagByMe")
                                        : std::nullopt;
        // An error or a missing result leaves this empty rather than false. Nothing is cached
        // then, so the number stays 0, although the caller is told false.
        if (flagged)
          cache(*flagged);
        completion(flagged.value_or(false));
      });
}

} // namespace kiv
