/*
 * Sends flag and unflag requests for one user, stores the replies, and answers whether the current
 * user has flagged that user. Flagging and unflagging differ only in the endpoint and share one
 * path: request, background store write, then the completion on the main queue. The question goes
 * through up to three stages, the cached answer, the user's filter and the service, and stops at
 * the first that decides.
 */
#include "kiv/user/user_flagger.h"

#include "kiv/client/client.h"
#include "kiv/client/error_code.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/network/coordinator/kept_request.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user.h"
#include "kiv/user/model/user_model.h"

namespace kiv {

std::shared_ptr<KivUserFlagger> KivUserFlagger::initWithClient(std::shared_ptr<KivClient> client,
                                                               std::shared_ptr<KivUser> user) {
  // Shared ownership is required here: the request paths call shared_from_this, which throws on an
  // object that no shared_ptr owns.
  return std::make_shared<KivUserFlagger>(SharedOnlyKey<KivUserFlagger>(), std::move(client),
                                          std::move(user));
}

void KivUserFlagger::flagWithCompletion(Completion completion) {
  sendFlagRequest("user.flag", std::move(completion));
}

void KivUserFlagger::unflagWithCompletion(Completion completion) {
  sendFlagRequest("user.unflag", std::move(completion));
}

void KivUserFlagger::sendFlagRequest(const char* endpoint, Completion completion) {
  auto userId = user_->userId();
  if (!userId) {
    // A deleted user leaves no id to send.
    if (completion) {
      // Posted rather than called in place, so this failure reaches the caller on the main queue
      // just as the outcome of a sent request does.
      MainQueue::shared().async([completion] {
        completion(false, kivErrorWithCode(KivErrorCode::invalidInput));
      });
    }
    return;
  }
  // The pending answer holds the flagger: dropping it at once still delivers.
  beginKeptRetryableRequest(
      *client_->coordinator(),
      KivNetworkRequest::requestWithEndpoint(endpoint, nlohmann::json{{"userId", *userId}}),
      [self = shared_from_this(), completion](const std::shared_ptr<KivNetworkRequest>&,
                                              const std::optional<nlohmann::json>& result,
                                              const std::optional<Error>& error) {
        self->flagCompletionBlockWithResult(result, error, completion);
      });
}

void KivUserFlagger::flagCompletionBlockWithResult(const std::optional<nlohmann::json>& result,
                                                   const std::optional<Error>& error,
                                                   Completion completion) {
  // The block captures copies of the reply and the error, because it runs in the background, when
  // the references passed in may be gone.
  client_->kivAsyncBackgroundStoreTransaction([result, error, completion](Store* store) {
    // A flag the service took but the store did not keep is reported with the write's error.
    std::optional<Error> outcome = error;
    // Only an error-free reply that is an object is imported; an error from the service skips the
    // write and becomes the outcome unchanged.
    if (!outcome && result && result->is_object()) {
      outcome = kivBackgroundTransaction(
          store, [&] { KivUserModel::kivCreateOrUpdateInStore(*store, *result); });
    }
    if (completion) {
      MainQueue::shared().async([completion, outcome] { completion(!outcome, outcome); });
    }
  });
}

void KivUserFlagger::isFlagByMeWithCompletion(FlagAnswer completion) {
  // The cached number has three states: 1 answers true, -1 answers false, and 0 means undecided
  // and falls through to the filter.
  const int32_t cached = user_->cachedIsFlagByMe();
  if (cached != 0) {
    completion(cached > 0);
    return;
  }
  auto record = user_->userModel();
  auto store = client_->dataStore();
  auto cache = [record, store](bool flagged) {
    // Written only to a record that still exists: a deleted one has nobody to answer for.
    if (!record || record->isInvalidated()) return;
    // A no is written as -1, since a 0 would read as undecided on the next call.
    kivTransactionWithBlock(*store, [&] { record->setCachedIsFlagByMe(flagged ? 1 : -1); });
  };
  // A Bloom filter can give a false yes but not a false no, so its no is final and cached, while
  // its yes still has to be confirmed by the service.
  if (!user_->bloomFilterIsFlagByMe()) {
    cache(false);
    completion(false);
    return;
  }
  beginKeptRetryableRequest(
      *client_->coordinator(),
      KivNetworkRequest::requestWithEndpoint("user.isFlagByMe",
                                             nlohmann::json{{"userId", *user_->userId()}}),
      [self = shared_from_this(), cache, completion](const std::shared_ptr<KivNetworkRequest>&,
                                                     const std::optional<nlohmann::json>& result,
                                                     const std::optional<Error>& error) {
        // An error or a reply without a usable answer leaves this empty: nothing is cached, so the
        // number stays 0, and the completion gets false.
        auto flagged = !error && result ? json::boolAt(*result, "isFlagByMe") : std::nullopt;
        if (flagged) cache(*flagged);
        completion(flagged.value_or(false));
      });
}

}  // namespace kiv
