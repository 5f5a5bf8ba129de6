#ifndef KIV_NETWORK_COORDINATOR_NETWORK_COORDINATOR_H_
#define KIV_NETWORK_COORDINATOR_NETWORK_COORDINATOR_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/network/coordinator/network_request.h"
#include "kiv/platform/dispatch/dispatch_queue.h"
#include "kiv/platform/error/error.h"
#include "kiv/platform/observe/observable.h"

namespace kiv {

class KivNetworkSession;

// (request as given, result or none, error or none). The result is the reply's
// "data" for a socket call, the bytes (a JSON binary value) for a download, the
// parsed answer for an upload.
// A socket call's completion only ever sees a JSON object as its result (none when the
// reply has no "data"); a "data" of any other kind arrives as error 800130.
using KivNetworkCompletion = std::function<void(const std::shared_ptr<KivNetworkRequest>& request,
                                                const std::optional<nlohmann::json>& result,
                                                const std::optional<Error>& error)>;

// Sends every request of a client through its session and delivers each answer on
// the main queue, never inside the call that began it. Retryable requests wait in a
// queue until the session is connected and then go out in the order they were begun;
// only "no connection" (800210) puts one back, in its place. Used on the main queue.
class KivNetworkCoordinator : public std::enable_shared_from_this<KivNetworkCoordinator> {
 public:
  using Responder =
      std::function<void(const std::string& eventName, const nlohmann::json& payload)>;

  static std::shared_ptr<KivNetworkCoordinator> initWithSession(
      std::shared_ptr<KivNetworkSession> session);
  ~KivNetworkCoordinator();

  // The serial queue that hands requests to sessions, shared by every coordinator.
  static DispatchQueue& networkDispatchQueue();

  void retryQueuedRequests();
  // Queues the request and sends it as soon as the session is connected. The caller
  // must hold the token: releasing it drops a request that has not been sent.
  std::shared_ptr<KivNetworkRequestToken> beginRetryableRequest(
      std::shared_ptr<KivNetworkRequest> request, KivNetworkCompletion completion);
  // Sends once, now; never queued or retried.
  void beginRequest(std::shared_ptr<KivNetworkRequest> request, KivNetworkCompletion completion);
  void beginHTTPRequest(std::shared_ptr<KivNetworkRequest> request,
                        KivNetworkCompletion completion);
  void beginRPCRequest(std::shared_ptr<KivNetworkRequest> request, KivNetworkCompletion completion);
  void returnRequestError(const Error& error, std::shared_ptr<KivNetworkRequest> request,
                          KivNetworkCompletion completion);
  // Delivers the first item of every server event of that name.
  void bind(const std::string& eventName, Responder responder);
  void queueRequest(std::shared_ptr<KivNetworkRequest> request,
                    const std::shared_ptr<KivNetworkRequestToken>& token,
                    KivNetworkCompletion completion);
  void cancelRequestWithEndpoint(const std::string& endpoint);
  // Drops every queued request without calling its completion.
  void cancelAllRequests();
  void unregisterDevice();

  const std::shared_ptr<KivNetworkSession>& session() const { return session_; }
  // Requests in the queue whose token is still held.
  std::size_t queuedRequestCount();

 private:
  explicit KivNetworkCoordinator(std::shared_ptr<KivNetworkSession> session);

  struct Entry {
    std::weak_ptr<KivNetworkRequestToken> token;
    std::shared_ptr<KivNetworkRequest> request;
    KivNetworkCompletion completion;
  };
  // Entries whose token is gone are dropped here; the queue holds its tokens weakly.
  void purgeReleasedEntries();

  std::shared_ptr<KivNetworkSession> session_;
  // The queue, by the order the requests were made in: messages sent while offline
  // must reach the service in the order the app sent them.
  std::map<uint64_t, Entry> tokens_;
  uint64_t nextSequence_ = 0;
  ObservationToken statusObservation_;
};

}  // namespace kiv

#endif  // KIV_NETWORK_COORDINATOR_NETWORK_COORDINATOR_H_
