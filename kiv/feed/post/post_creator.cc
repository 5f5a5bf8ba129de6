/*
 * Sends post changes to the service and mirrors the answers in the local store. The public calls
 * only build parameters; send checks them, keeps the creator alive and starts the request. The
 * answer then passes through processResultWithResult, which writes on a background store and
 * reports on the main queue. The keep-alive ends only after that report.
 */
#include "kiv/feed/post/post_creator.h"

#include "kiv/client/client.h"
#include "kiv/client/error_code.h"
#include "kiv/feed/model/post_model.h"
#include "kiv/feed/post/builder/post_creation_builder.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"

namespace kiv {

std::shared_ptr<KivPostCreator> KivPostCreator::initWithClient(std::shared_ptr<KivClient> client) {
  return std::make_shared<KivPostCreator>(SharedOnlyKey<KivPostCreator>(), std::move(client));
}

void KivPostCreator::createPostWithBuilder(const KivPostCreationBuilder& builder,
                                           Completion completion) {
  nlohmann::json params = {{"data", {{"text", builder.text()}}}};
  // A target with just one part set is dropped whole, and the post goes out with its text alone.
  if (builder.targetId() && builder.targetType()) {
    params["targetId"] = *builder.targetId();
    params["targetType"] = *builder.targetType();
  }
  send("post.create", std::move(params), false, std::move(completion));
}

void KivPostCreator::updatePostWithPostId(const std::string& postId, const std::string& text,
                                          Completion completion) {
  send("post.update", {{"postId", postId}, {"data", {{"text", text}}}}, false,
       std::move(completion));
}

void KivPostCreator::deletePostWithPostId(const std::string& postId, Completion completion) {
  send("post.delete", {{"postId", postId}}, true, std::move(completion));
}

void KivPostCreator::send(const char* endpoint, nlohmann::json params, bool isDeleting,
                          Completion completion) {
  // Nothing is sent for nobody: without a registered user there is no one to post as.
  if (client_->currentUserId().value_or("").empty() ||
      (params.contains("postId") && params["postId"].get_ref<const std::string&>().empty())) {
    if (completion) {
      // Even a refusal is reported asynchronously, so the completion does not run inside the
      // caller's own call. The keep-alive has not begun yet, so there is none to end.
      MainQueue::shared().async(
          [completion] { completion(false, kivErrorWithCode(KivErrorCode::invalidInput)); });
    }
    return;
  }
  // Must precede the request, and each begin needs the one end below. shared_from_this requires
  // that a shared_ptr owns the creator.
  keepAlive_.begin(shared_from_this());
  std::weak_ptr<KivPostCreator> weak = weak_from_this();
  client_->coordinator()->beginRequest(
      KivNetworkRequest::requestWithEndpoint(endpoint, std::move(params)),
      [weak, isDeleting, completion](const std::shared_ptr<KivNetworkRequest>&,
                                     const std::optional<nlohmann::json>& result,
                                     const std::optional<Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        self->processResultWithResult(
            result, isDeleting, error,
            [weak, completion](bool success, const std::optional<Error>& outcome) {
              if (completion) completion(success, outcome);
              if (auto self = weak.lock()) self->keepAlive_.end();
            });
      });
}

void KivPostCreator::processResultWithResult(const std::optional<nlohmann::json>& result,
                                             bool isDeleting, const std::optional<Error>& error,
                                             Completion completion) {
  // The completion moves on to the main queue, so that what it holds is let go there.
  client_->kivAsyncBackgroundStoreTransaction(
      [result, isDeleting, error, completion = std::move(completion)](Store* store) mutable {
        // Starts as the request's error; if there is one, the store is left untouched.
        std::optional<Error> outcome = error;
        if (!error) {
          // A missing result becomes a JSON null, which a create or update then reports as
          // invalidResponse.
          const nlohmann::json answer = result.value_or(nullptr);
          auto written = kivBackgroundTransaction(store, [&] {
            if (isDeleting) {
              auto postId = json::stringAt(answer, "postId");
              auto post =
                  postId ? store->objectForPrimaryKey<KivPostModel>(StoreValue(*postId)) : nullptr;
              // A post that is not stored is no error: the delete still succeeds.
              if (post) store->deleteObject(*post);
            } else if (!KivPostModel::kivCreateOrUpdateInStore(*store, answer)) {
              // Not a post the store can hold: nothing is written, and the caller is told.
              outcome = kivErrorWithCode(KivErrorCode::invalidResponse);
            }
          });
          // An import failure takes precedence over an error of the write itself.
          if (!outcome) outcome = written;
        }
        MainQueue::shared().async([completion = std::move(completion), outcome] {
          if (completion) completion(!outcome, outcome);
        });
      });
}

}  // namespace kiv
