#ifndef KIV_FEED_REPOSITORY_FEED_REPOSITORY_H_
#define KIV_FEED_REPOSITORY_FEED_REPOSITORY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kiv/feed/transactions/user_feed_query_transaction.h"
#include "kiv/live_data/model_protocol.h"
#include "kiv/platform/memory/shared_only.h"

namespace kiv {

class KivClient;
class KivCollection;
class KivPostCreator;

// The app's entry point to the feed service: live lists of feeds and of the reactions
// on a post, and post creators. The app makes it; the client does not set it up. It
// keeps no lists: every call makes a new one.
class KivFeedRepository : public std::enable_shared_from_this<KivFeedRepository> {
 public:
  static std::shared_ptr<KivFeedRepository> initWithClient(std::shared_ptr<KivClient> client);
  KivFeedRepository(SharedOnlyKey<KivFeedRepository>, std::shared_ptr<KivClient> client)
      : client_(std::move(client)) {}

  // Turn stored posts and post reactions into their views with the repository's client;
  // the lists made with them keep the repository alive.
  KivModelTransformer postTransformer();
  KivModelTransformer reactionTransformer();

  // A new creator on every call; it keeps itself alive until its calls are answered.
  std::shared_ptr<KivPostCreator> postCreatorManager();

  // The feed of the current user as of this call; none while no user is registered.
  std::shared_ptr<KivCollection> getMyFeedSortedBy(KivFeedSortType sortBy);
  std::shared_ptr<KivCollection> getUserFeed(const std::string& userId, KivFeedSortType sortBy);
  // The reactions on a post, as the service sends them: of one name, or all.
  std::shared_ptr<KivCollection> getReactionsForPostWithPostId(
      const std::string& postId, const std::optional<std::string>& reactionName);
  std::shared_ptr<KivCollection> getAllReactionsForPostWithPostId(const std::string& postId);

  const std::shared_ptr<KivClient>& client() const { return client_; }
  // Nothing counts unread posts: always 0.
  uint64_t totalUnreadCount() const { return 0; }

 private:
  std::shared_ptr<KivClient> client_;
};

}  // namespace kiv

#endif  // KIV_FEED_REPOSITORY_FEED_REPOSITORY_H_
