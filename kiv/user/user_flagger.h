#ifndef KIV_USER_USER_FLAGGER_H_
#define KIV_USER_USER_FLAGGER_H_

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "kiv/platform/error/error.h"
#include "kiv/platform/memory/shared_only.h"

namespace kiv {

class KivClient;
class KivUser;

// Flags, unflags and asks about the current user's flag on one user. The flagger may be
// made and dropped at once: each request keeps it alive until it is answered, so its
// completion still runs. A request made while not connected waits for the connection;
// logout drops it without its completion (and lets go of the flagger).
class KivUserFlagger : public std::enable_shared_from_this<KivUserFlagger> {
 public:
  using Completion = std::function<void(bool success, const std::optional<Error>& error)>;
  using FlagAnswer = std::function<void(bool flagged)>;

  static std::shared_ptr<KivUserFlagger> initWithClient(std::shared_ptr<KivClient> client,
                                                        std::shared_ptr<KivUser> user);
  KivUserFlagger(SharedOnlyKey<KivUserFlagger>, std::shared_ptr<KivClient> client,
                 std::shared_ptr<KivUser> user)
      : client_(std::move(client)), user_(std::move(user)) {}

  // The reply is stored in a background write and the completion runs on the main queue
  // after it.
  void flagWithCompletion(Completion completion);
  void unflagWithCompletion(Completion completion);
  // Answers from the cached answer or the user's filter when they decide, at once in
  // this call; otherwise asks the service and caches its answer. Never an error: a
  // failed check answers false and asks again next time.
  void isFlagByMeWithCompletion(FlagAnswer completion);

  void flagCompletionBlockWithResult(const std::optional<nlohmann::json>& result,
                                     const std::optional<Error>& error, Completion completion);

  const std::shared_ptr<KivClient>& client() const { return client_; }
  const std::shared_ptr<KivUser>& user() const { return user_; }

 private:
  void sendFlagRequest(const char* endpoint, Completion completion);

  std::shared_ptr<KivClient> client_;
  std::shared_ptr<KivUser> user_;
};

}  // namespace kiv

#endif  // KIV_USER_USER_FLAGGER_H_
