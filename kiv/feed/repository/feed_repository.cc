/*
 * Builds live lists of feeds and post reactions by joining three things: a query transaction that
 * reads the store and makes the page requests, the client, and a transformer that turns stored
 * records into views. The feed getters and the reaction getters each end in one method that does
 * this, so a change there reaches both.
 */
#include "kiv/feed/repository/feed_repository.h"

#include "kiv/client/client.h"
#include "kiv/feed/model/post.h"
#include "kiv/feed/model/post_model.h"
#include "kiv/feed/model/post_reaction.h"
#include "kiv/feed/model/reaction_model.h"
#include "kiv/feed/post/post_creator.h"
#include "kiv/feed/transactions/reaction_query_transaction.h"
#include "kiv/live_data/collection.h"

namespace kiv {
namespace {

// A transformer that makes views of records of class Record with the repository's
// client; it keeps the repository, as the channel and message lists do.
template <class View, class Record>
KivModelTransformer transformerOf(std::shared_ptr<KivFeedRepository> self) {
  return [self = std::move(self)](
             const std::shared_ptr<KivStoreModel>& record) -> std::shared_ptr<KivModelProtocol> {
    auto model = std::dynamic_pointer_cast<Record>(record);
    // A null record or one of another class gives no view.
    if (!model) return nullptr;
    return View::initWithModel(std::move(model), self->client());
  };
}

}  // namespace

std::shared_ptr<KivFeedRepository> KivFeedRepository::initWithClient(
    std::shared_ptr<KivClient> client) {
  return std::make_shared<KivFeedRepository>(SharedOnlyKey<KivFeedRepository>(), std::move(client));
}

KivModelTransformer KivFeedRepository::postTransformer() {
  // shared_from_this needs a shared_ptr owner, which initWithClient provides.
  return transformerOf<KivPost, KivPostModel>(shared_from_this());
}

KivModelTransformer KivFeedRepository::reactionTransformer() {
  return transformerOf<KivPostReaction, KivReactionModel>(shared_from_this());
}

std::shared_ptr<KivPostCreator> KivFeedRepository::postCreatorManager() {
  return KivPostCreator::initWithClient(client_);
}

std::shared_ptr<KivCollection> KivFeedRepository::getMyFeedSortedBy(KivFeedSortType sortBy) {
  auto userId = client_->currentUserId();
  if (!userId) return nullptr;
  return getUserFeed(*userId, sortBy);
}

std::shared_ptr<KivCollection> KivFeedRepository::getUserFeed(const std::string& userId,
                                                              KivFeedSortType sortBy) {
  return KivCollection::initWithTransaction(
      std::make_shared<KivUserFeedQueryTransaction>(userId, sortBy), client_, postTransformer());
}

std::shared_ptr<KivCollection> KivFeedRepository::getReactionsForPostWithPostId(
    const std::string& postId, const std::optional<std::string>& reactionName) {
  // The transaction clears stored reactions by post id alone, so a list for one name also drops
  // the stored reactions of the other names.
  return KivCollection::initWithTransaction(
      std::make_shared<KivReactionQueryTransaction>(postId, KivReactionReferenceType::post,
                                                    reactionName),
      client_, reactionTransformer());
}

std::shared_ptr<KivCollection> KivFeedRepository::getAllReactionsForPostWithPostId(
    const std::string& postId) {
  // nullopt leaves "reactionName" out of the request. An empty string would not do the same: it
  // counts as a name and is sent.
  return getReactionsForPostWithPostId(postId, std::nullopt);
}

}  // namespace kiv
