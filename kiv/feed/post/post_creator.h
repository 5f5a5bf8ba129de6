#ifndef KIV_FEED_POST_POST_CREATOR_H_
#define KIV_FEED_POST_POST_CREATOR_H_

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "kiv/live_data/internal/keep_alive.h"
#include "kiv/platform/error/error.h"

namespace kiv {

class KivClient;
class KivPostCreationBuilder;

// Creates, changes and deletes posts. Each operation is one socket call, sent at once
// and never queued for a later connection. The answer is written into the data store
// in a background write, and then the completion runs on the main queue: (true, none),
// or (false, the error). There is no local echo: the live feeds show a post once its
// answer is written.
//
// A creator keeps itself alive until the completions of its calls have run, so it may
// be used in one line and dropped: postCreatorManager()->createPostWithBuilder(...).
// Without a registered user every call answers (false, 800110) and sends nothing.
class KivPostCreator : public std::enable_shared_from_this<KivPostCreator> {
 public:
  using Completion = std::function<void(bool success, const std::optional<Error>& error)>;

  static std::shared_ptr<KivPostCreator> initWithClient(std::shared_ptr<KivClient> client);
  explicit KivPostCreator(std::shared_ptr<KivClient> client) : client_(std::move(client)) {}

  // "post.create" with {"data": {"text": text}}, and "targetId" and "targetType" when
  // the builder has both.
  void createPostWithBuilder(const KivPostCreationBuilder& builder, Completion completion);
  // "post.update" with {"postId", "data": {"text": text}}. An empty post id: (false,
  // 800110) without a call.
  void updatePostWithPostId(const std::string& postId, const std::string& text,
                            Completion completion);
  // "post.delete" with {"postId"}. An empty post id: (false, 800110) without a call.
  void deletePostWithPostId(const std::string& postId, Completion completion);

  // The answer step of the three calls: on success the answered post is imported (or,
  // for a delete, the answered "postId" is deleted when stored). An answer of a create
  // or update that is no importable post (no "postId", a new post without
  // "postedUserId") writes nothing and reports 800130.
  void processResultWithResult(const std::optional<nlohmann::json>& result, bool isDeleting,
                               const std::optional<Error>& error, Completion completion);

  const std::shared_ptr<KivClient>& client() const { return client_; }

 private:
  void send(const char* endpoint, nlohmann::json params, bool isDeleting, Completion completion);

  std::shared_ptr<KivClient> client_;
  live_internal::KeepAlive<KivPostCreator> keepAlive_;
};

}  // namespace kiv

#endif  // KIV_FEED_POST_POST_CREATOR_H_
