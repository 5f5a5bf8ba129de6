#include "kiv/network/coordinator/kept_request.h"

namespace kiv {

void beginKeptRetryableRequest(KivNetworkCoordinator& coordinator,
                               std::shared_ptr<KivNetworkRequest> request,
                               KivNetworkCompletion completion) {
  // The coordinator's queue holds its tokens weakly and the completion for as long as the
  // request is queued or in flight; a token held by the completion lives exactly that long.
  auto token = std::make_shared<std::shared_ptr<KivNetworkRequestToken>>();
  *token = coordinator.beginRetryableRequest(
      std::move(request),
      [token, completion = std::move(completion)](const std::shared_ptr<KivNetworkRequest>& sent,
                                                  const std::optional<nlohmann::json>& result,
                                                  const std::optional<Error>& error) {
        (void)token;  // held, never read
        if (completion) completion(sent, result, error);
      });
}

}  // namespace kiv
