#ifndef KIV_CHANNEL_INTERNAL_CHANNEL_ACTION_H_
#define KIV_CHANNEL_INTERNAL_CHANNEL_ACTION_H_

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "kiv/platform/error/error.h"
#include "kiv/platform/memory/shared_only.h"

namespace kiv {

class KivClient;

namespace channel_internal {

using ActionCompletion = std::function<void(bool success, const std::optional<Error>& error)>;
// What an action's answer leads to, on the main queue: the answer's error or none.
using ActionAnswer = std::function<void(const std::optional<Error>& error)>;

// What the per-channel action objects (participation, moderation) share: the client and
// channel they act on, and the socket call of an action, sent once, at once (never
// queued for a later connection), whose pending answer keeps the object alive.
class ChannelActionTarget : public std::enable_shared_from_this<ChannelActionTarget> {
 public:
  using Completion = ActionCompletion;

  ChannelActionTarget(SharedOnlyKey<ChannelActionTarget>, std::shared_ptr<KivClient> client,
                      std::string channelId)
      : client_(std::move(client)), channelId_(std::move(channelId)) {}
  virtual ~ChannelActionTarget() = default;

  // Sends the call and hands its outcome to the completion (optional), on the main
  // queue; the answer's data is not used.
  void channelActionEndpoint(const std::string& endpoint, nlohmann::json params,
                             Completion completion);

  const std::shared_ptr<KivClient>& client() const { return client_; }
  void setClient(std::shared_ptr<KivClient> client) { client_ = std::move(client); }
  const std::string& channelId() const { return channelId_; }
  void setChannelId(std::string channelId) { channelId_ = std::move(channelId); }

 protected:
  // For the derived classes' factories, the only makers of these objects.
  static SharedOnlyKey<ChannelActionTarget> sharedOnlyKey() { return {}; }
  // The call, with `answered` run on the main queue while this object is kept alive.
  void sendAction(const std::string& endpoint, nlohmann::json params, ActionAnswer answered);

 private:
  std::shared_ptr<KivClient> client_;
  std::string channelId_;
};

// Reports 800110 to the completion (when given), posted to the main queue; nothing is sent.
void reportInvalidInput(const ActionCompletion& completion);

// Posts the completion (when given) with success exactly when there is no error.
void completeLater(const ActionCompletion& completion, const std::optional<Error>& error);

}  // namespace channel_internal
}  // namespace kiv

#endif  // KIV_CHANNEL_INTERNAL_CHANNEL_ACTION_H_
