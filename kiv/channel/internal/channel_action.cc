#include "kiv/channel/internal/channel_action.h"

#include <nlohmann/json.hpp>

#include "kiv/client/client.h"
#include "kiv/client/error_code.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/dispatch/main_queue.h"

namespace kiv::channel_internal {

void ChannelActionTarget::channelActionEndpoint(const std::string& endpoint, nlohmann::json params,
                                                Completion completion) {
  sendAction(endpoint, std::move(params), [completion](const std::optional<Error>& error) {
    if (completion) completion(!error, error);
  });
}

void ChannelActionTarget::sendAction(const std::string& endpoint, nlohmann::json params,
                                     ActionAnswer answered) {
  auto keep = [self = shared_from_this(), answered](const std::optional<Error>& error) {
    answered(error);
  };
  auto coordinator = client_ ? client_->coordinator() : nullptr;
  if (!coordinator) {
    MainQueue::shared().async([keep] { keep(kivErrorWithCode(KivErrorCode::noConnection)); });
    return;
  }
  coordinator->beginRequest(
      KivNetworkRequest::requestWithEndpoint(endpoint, std::move(params)),
      [keep](const std::shared_ptr<KivNetworkRequest>&, const std::optional<nlohmann::json>&,
             const std::optional<Error>& error) { keep(error); });
}

void reportInvalidInput(const ActionCompletion& completion) {
  completeLater(completion, kivErrorWithCode(KivErrorCode::invalidInput));
}

void completeLater(const ActionCompletion& completion, const std::optional<Error>& error) {
  if (!completion) return;
  MainQueue::shared().async([completion, error] { completion(!error, error); });
}

}  // namespace kiv::channel_internal
