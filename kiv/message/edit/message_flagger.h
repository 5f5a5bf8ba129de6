#ifndef KIV_MESSAGE_EDIT_MESSAGE_FLAGGER_H_
#define KIV_MESSAGE_EDIT_MESSAGE_FLAGGER_H_

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "kiv/platform/error/error.h"
#include "kiv/platform/memory/shared_only.h"

namespace kiv {

class KivClient;
class KivMessage;

// Flags ("message.flag"), unflags ("message.unflag") and asks about the current
// user's flag on one message ("message.isFlagByMe"). The flagger may be made
// and dropped at once: each request keeps it alive until it is answered, so its
// completion still runs. A request made while not connected waits for the
// connection and goes out then; logout drops it without its completion (and
// lets go of the flagger).
class KivMessageFlagger
    : public std::enable_shared_from_this<KivMessageFlagger> {
public:
  using Completion =
      std::function<void(bool success, const std::optional<Error> &error)>;
  using FlagAnswer = std::function<void(bool flagged)>;

  static std::shared_ptr<KivMessageFlagger>
  initWithClient(std::shared_ptr<KivClient> client,
                 std::shared_ptr<KivMessage> message);
  KivMessageFlagger(SharedOnlyKey<KivMessageFlagger>, std::shared_ptr<KivClient> client,
                    std::shared_ptr<KivMessage> message)
      : client_(std::move(client)), message_(std::move(message)) {}

  // The reply's messages (made synced) and users are stored in a background
  // write and the completion runs on the main queue after it. A message whose
  // record is gone has no id to send: (false, 800110) without a call.
  void flagWithCompletion(Completion completion);
  void unflagWithCompletion(Completion completion);
  // Answers from the cached answer or the message's filter when they decide, at
  // once in this call; otherwise asks the service and caches its answer. Never
  // an error: a failed check answers false and asks again next time.
  void isFlagByMeWithCompletion(FlagAnswer completion);

  void
  flagCompletionBlockWithResult(const std::optional<nlohmann::json> &result,
                                const std::optional<Error> &error,
                                Completion completion);

  const std::shared_ptr<KivClient> &client() const { return client_; }
  const std::shared_ptr<KivMessage> &message() const { return message_; }

private:
  void sendFlagRequest(const char *endpoint, Completion completion);

  std::shared_ptr<KivClient> client_;
  std::shared_ptr<KivMessage> message_;
};

} // namespace kiv

#endif // KIV_MESSAGE_EDIT_MESSAGE_FLAGGER_H_
