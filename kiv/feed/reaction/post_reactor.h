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
class KivReactionChange;
struct KivReactionCounters;

// Adds and removes the current user's reactions on one post. Each call makes its change
// on the stored post's counts at once (in a background write, on the counts as they
// stand then, so that quick calls each count), sends "reaction.add" or "reaction.remove"
// once, and on the answer either stores the reaction record or takes back its own
// change alone (what others changed meanwhile stays); then the completion runs on the
// main queue. A success whose writes failed completes with (false, that write's error).
// The optimistic write, the rollback and the record all go through the client's one
// background writer, so they land in the order they were made.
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

  // Makes the change on the stored counts when it is due (an add of a name not among the
  // post's own, a removal of one that is). Counts never go below 0.
  void updatePostReactionOptimistically(const std::string& reactionName, bool isRemoving);
  // The answer step: on failure the call's own change is taken back; on success the added
  // reaction is stored (only when the answer names its "addedId") or the removed one
  // ("removedId") deleted.
  void handleReactionUpdateCompletionWithParams(const nlohmann::json& params, bool isRemoving,
                                                const std::optional<nlohmann::json>& result,
                                                const std::shared_ptr<KivReactionChange>& change,
                                                const std::optional<Error>& error,
                                                Completion completion);
  // Writes a reaction state into the stored post, in a background write; nothing when
  // the post is not stored.
  void updateReactionDataInStore(const nlohmann::json& reactionState);

  const std::shared_ptr<KivClient>& client() const { return client_; }
  const std::shared_ptr<KivPost>& post() const { return post_; }

 private:
  void send(const std::string& reactionName, bool isRemoving, Completion completion);
  // The stored post's counts, for the background writes of a call's change.
  KivReactionCounters counters() const;

  std::shared_ptr<KivClient> client_;
  std::shared_ptr<KivPost> post_;
  live_internal::KeepAlive<KivPostReactor> keepAlive_;
};

}  // namespace kiv

#endif  // KIV_FEED_REACTION_POST_REACTOR_H_
