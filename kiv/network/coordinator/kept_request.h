#ifndef KIV_NETWORK_COORDINATOR_KEPT_REQUEST_H_
#define KIV_NETWORK_COORDINATOR_KEPT_REQUEST_H_

#include <memory>

#include "kiv/network/coordinator/network_coordinator.h"

namespace kiv {

// Begins a retryable request that is kept until it is answered or cancelled, instead of
// while a caller holds its token: its pending completion holds the token. This is how an
// operation object that the app may make and drop at once (a flagger, a reactor) still
// delivers: it captures itself in `completion`. Logout drops the queued request with its
// completion and so lets go of whatever the completion holds. A request that never gets
// a connection keeps what it holds (the object, its client) until the client logs out.
void beginKeptRetryableRequest(KivNetworkCoordinator& coordinator,
                               std::shared_ptr<KivNetworkRequest> request,
                               KivNetworkCompletion completion);

}  // namespace kiv

#endif  // KIV_NETWORK_COORDINATOR_KEPT_REQUEST_H_
