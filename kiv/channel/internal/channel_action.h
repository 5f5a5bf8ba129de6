#ifndef KIV_CHANNEL_INTERNAL_CHANNEL_ACTION_H_
#define KIV_CHANNEL_INTERNAL_CHANNEL_ACTION_H_

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/platform/error/error.h"

namespace kiv {

class KivClient;

namespace channel_internal {

using ActionCompletion = std::function<void(bool success, const std::optional<Error>& error)>;
// What an action's answer leads to, on the main queue: the answer's error or none.
using ActionAnswer = std::function<void(const std::optional<Error>& error)>;

// Sends one socket call of a per-channel action once, at once (never queued for a later
// connection); `answered` runs on the main queue with the outcome. The answer's data is
// not used.
void sendChannelAction(const std::shared_ptr<KivClient>& client, const std::string& endpoint,
                       nlohmann::json params, ActionAnswer answered);

// Reports 800110 to the completion (when given), posted to the main queue; nothing is sent.
void reportInvalidInput(const ActionCompletion& completion);

// Posts the completion (when given) with success exactly when there is no error.
void completeLater(const ActionCompletion& completion, const std::optional<Error>& error);

}  // namespace channel_internal
}  // namespace kiv

#endif  // KIV_CHANNEL_INTERNAL_CHANNEL_ACTION_H_
