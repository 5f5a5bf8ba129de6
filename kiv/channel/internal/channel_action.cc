#include "kiv/channel/internal/channel_action.h"

#include "kiv/client/client.h"
#include "kiv/client/error_code.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/dispatch/main_queue.h"

namespace kiv::channel_internal {

void sendChannelAction(const std::shared_ptr<KivClient>& client, const std::string& endpoint,
                       nlohmann::json params, ActionAnswer answered) {
  auto coordinator = client ? client->coordinator() : nullptr;
  if (!coordinator) {
    MainQueue::shared().async(
        [answered] { answered(kivErrorWithCode(KivErrorCode::noConnection)); });
    return;
  }
  coordinator->beginRequest(
      KivNetworkRequest::requestWithEndpoint(endpoint, std::move(params)),
      [answered](const std::shared_ptr<KivNetworkRequest>&, const std::optional<nlohmann::json>&,
                 const std::optional<Error>& error) { answered(error); });
}

void reportInvalidInput(const ActionCompletion& completion) {
  completeLater(completion, kivErrorWithCode(KivErrorCode::invalidInput));
}

void completeLater(const ActionCompletion& completion, const std::optional<Error>& error) {
  if (!completion) return;
  MainQueue::shared().async([completion, error] { completion(!error, error); });
}

}  // namespace kiv::channel_internal
