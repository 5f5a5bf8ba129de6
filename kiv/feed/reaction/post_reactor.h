#ifndef KIV_FEED_REACTION_POST_REACTOR_H_
#define KIV_FEED_REACTION_POST_REACTOR_H_

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "kiv/live_data/internal/keep_alive.h"
#include "kiv/platform/error/error.h"
#include "kiv/platform/memory/shared_only.h"

namespace kiv {

class KivClient;
class KivPost;

// Adds and removes the current user's reactions on one post. Each call writes the
// expected counts into the stored post at once (in a background write), sends
// "reaction.add" or "reaction.remove" once, and on the answer either stores the
// reaction record or writes the earlier counts back; then the completion runs on the
// main queue. The optimistic write, the rollback and the record all go through the
// client's one background writer, so they land in the order they were made.
//
// A reaction state is {"existingMyReactions": [names], "existingReactions": {name:
// count}, "updatedCount": total}.
//
// A reactor keeps itself alive until the completions of its calls have run. Used on
// the main queue.
class KivPostReactor : public std::enable_shared_from_this<KivPostReactor> {
 public:
  using Completion = std::function<void(bool success, const std::optional<Error>& error)>;

  static std::shared_ptr<KivPostReactor> initWithClient(std::shared_ptr<KivClient> client,
                                                        std::shared_ptr<KivPost> post);
  KivPostReactor(SharedOnlyKey<KivPostReactor>, std::shared_ptr<KivClient> client,
                 std::shared_ptr<KivPost> post)
      : client_(std::move(client)), post_(std::move(post)) {}

  // An empty name, or a post whose record is gone: (false, 800110) without a call.
  void addReaction(const std::string& reactionName, Completion completion);
  void removeReaction(const std::string& reactionName, Completion completion);

  // Writes the expected state when the change is due (an add of a name not among the
  // post's own, a removal of one that is). Counts never go below 0.
  void updatePostReactionOptimistically(const std::string& reactionName, bool isRemoving);
  // The answer step: on failure the earlier state is written back; on success the added
  // reaction is stored (only when the answer names its "addedId") or the removed one
  // ("removedId") deleted.
  void handleReactionUpdateCompletionWithParams(const nlohmann::json& params, bool isRemoving,
                                                const std::optional<nlohmann::json>& result,
                                                const nlohmann::json& initialReactions,
                                                const std::optional<Error>& error,
                                                Completion completion);
  // Writes a reaction state into the stored post, in a background write; nothing when
  // the post is not stored.
  void updateReactionDataInStore(const nlohmann::json& reactionState);

  const std::shared_ptr<KivClient>& client() const { return client_; }
  const std::shared_ptr<KivPost>& post() const { return post_; }

 private:
  void send(const std::string& reactionName, bool isRemoving, Completion completion);

  std::shared_ptr<KivClient> client_;
  std::shared_ptr<KivPost> post_;
  live_internal::KeepAlive<KivPostReactor> keepAlive_;
};

}  // namespace kiv

#endif  // KIV_FEED_REACTION_POST_REACTOR_H_
