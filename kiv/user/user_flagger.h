#ifndef KIV_USER_USER_FLAGGER_H_
#define KIV_USER_USER_FLAGGER_H_

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "kiv/platform/error/error.h"

namespace kiv {

class KivClient;
class KivNetworkRequestToken;
class KivUser;

// Flags, unflags and asks about the current user's flag on one user. Keep the flagger
// until a flag or unflag has completed: its answer holds the flagger weakly, and an
// answer that finds it gone is neither stored nor reported. The own-flag question
// keeps the flagger alive by itself.
class KivUserFlagger : public std::enable_shared_from_this<KivUserFlagger> {
 public:
  using Completion = std::function<void(bool success, const std::optional<Error>& error)>;
  using FlagAnswer = std::function<void(bool flagged)>;

  static std::shared_ptr<KivUserFlagger> initWithClient(std::shared_ptr<KivClient> client,
                                                        std::shared_ptr<KivUser> user);
  KivUserFlagger(std::shared_ptr<KivClient> client, std::shared_ptr<KivUser> user)
      : client_(std::move(client)), user_(std::move(user)) {}

  // Both wait for a connection while the flagger lives; the reply is stored in a
  // background write and the completion runs on the main queue after it.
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
  // Requests wait in the coordinator's queue only while their token is held: the
  // flagger holds them until their answers have come.
  void keep(const std::shared_ptr<KivNetworkRequestToken>& token) { tokens_.insert(token); }
  void release(const std::shared_ptr<KivNetworkRequestToken>& token) { tokens_.erase(token); }

  std::shared_ptr<KivClient> client_;
  std::shared_ptr<KivUser> user_;
  std::set<std::shared_ptr<KivNetworkRequestToken>> tokens_;
};

}  // namespace kiv

#endif  // KIV_USER_USER_FLAGGER_H_
