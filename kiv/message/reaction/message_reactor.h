#ifndef KIV_MESSAGE_REACTION_MESSAGE_REACTOR_H_
#define KIV_MESSAGE_REACTION_MESSAGE_REACTOR_H_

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
class KivMessage;
class KivMessageModel;
class KivReactionChange;
struct KivReactionCounters;

// Adds and removes the current user's reactions on one message. Each call makes its
// change on the stored message's counters at once (in a background write, on the
// counters as they stand then), sends "reaction.add" or "reaction.remove" once, and on
// the answer either takes back its own change alone (on failure: what others changed
// meanwhile stays) or stores the reaction record ("addedId") or deletes it
// ("removedId"); then the completion runs on the main queue. A success whose writes
// failed completes with (false, that write's error). The optimistic write, the rollback
// and the record all go through the client's one background writer, so the rollback can
// never land before the write it undoes.
//
// Counter sets are those of reaction_state.h. No counter goes below 0.
//
// A reactor keeps itself alive until the completions of its calls have run, so the app
// may drop it at once. Used on the main queue.
class KivMessageReactor : public std::enable_shared_from_this<KivMessageReactor> {
 public:
  using Completion = std::function<void(bool success, const std::optional<Error>& error)>;

  static std::shared_ptr<KivMessageReactor> initWithClient(std::shared_ptr<KivClient> client,
                                                           std::shared_ptr<KivMessage> message);
  KivMessageReactor(SharedOnlyKey<KivMessageReactor>, std::shared_ptr<KivClient> client,
                    std::shared_ptr<KivMessage> message)
      : client_(std::move(client)), message_(std::move(message)) {}

  // An empty name, or a message whose record is gone (no id to send): (false, 800110)
  // on the main queue, without a call.
  void addReactionWithReaction(const std::string& reactionName, Completion completion);
  void removeReactionWithReaction(const std::string& reactionName, Completion completion);

  // Makes the change on the stored counters when it is due: an add of a name not among
  // the message's own, a removal of one that is.
  void performOptimisticUpdateWithReaction(const std::string& reactionName, bool isRemoving);
  // Writes a counter set into the stored message, in a background write.
  void performReactionUpdateWithParams(const nlohmann::json& params);
  // Sets the record's counters from a counter set, inside a write; nothing without a
  // record.
  static void updateMessageReactionWithParams(const nlohmann::json& params,
                                              const std::shared_ptr<KivMessageModel>& messageModel);
  // The answer step. A successful addition whose answer has no "addedId" writes
  // nothing: there is no key to store the reaction under.
  void reactCompletionBlockWithParams(const nlohmann::json& params, bool isRemoving,
                                      const std::optional<nlohmann::json>& result,
                                      const std::shared_ptr<KivReactionChange>& change,
                                      const std::optional<Error>& error, Completion completion);

  const std::shared_ptr<KivClient>& client() const { return client_; }
  const std::shared_ptr<KivMessage>& message() const { return message_; }

 private:
  void send(const std::string& reactionName, bool isRemoving, Completion completion);
  // The stored message's counters, for the background writes of a call's change.
  KivReactionCounters counters() const;

  std::shared_ptr<KivClient> client_;
  std::shared_ptr<KivMessage> message_;
  live_internal::KeepAlive<KivMessageReactor> keepAlive_;
};

}  // namespace kiv

#endif  // KIV_MESSAGE_REACTION_MESSAGE_REACTOR_H_
