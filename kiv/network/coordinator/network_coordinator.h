#ifndef KIV_NETWORK_COORDINATOR_NETWORK_COORDINATOR_H_
#define KIV_NETWORK_COORDINATOR_NETWORK_COORDINATOR_H_

#include <atomic>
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
// Logout (unregisterDevice) ends every request already sent: its completion is called
// with 800110 (invalidInput, "no user is registered") and no result, and its answer,
// should one still come, is dropped, so nothing of the previous user is written after it.
class KivNetworkCoordinator : public std::enable_shared_from_this<KivNetworkCoordinator> {
 public:
  // The payload is the responder's own, moved in: it can keep it without a copy.
  using Responder = std::function<void(const std::string& eventName, nlohmann::json payload)>;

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
  // Sends once, now; never queued or retried. Ended by a logout before it is answered.
  void beginRequest(std::shared_ptr<KivNetworkRequest> request, KivNetworkCompletion completion);
  void beginHTTPRequest(std::shared_ptr<KivNetworkRequest> request,
                        KivNetworkCompletion completion);
  void beginRPCRequest(std::shared_ptr<KivNetworkRequest> request, KivNetworkCompletion completion);
  void returnRequestError(const Error& error, std::shared_ptr<KivNetworkRequest> request,
                          KivNetworkCompletion completion);
  // Delivers the first item of every server event of that name; none that arrived
  // before a logout is delivered after it.
  void bind(const std::string& eventName, Responder responder);
  void queueRequest(std::shared_ptr<KivNetworkRequest> request,
                    const std::shared_ptr<KivNetworkRequestToken>& token,
                    KivNetworkCompletion completion);
  void cancelRequestWithEndpoint(const std::string& endpoint);
  // Drops every queued request without calling its completion.
  void cancelAllRequests();
  // Drops the queue (as cancelAllRequests), ends every request in flight (see above) and
  // logs the session out.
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
  // A request between beginRequest and its completion. Answered or ended by logout, once.
  struct InFlight {
    std::shared_ptr<KivNetworkRequest> request;
    KivNetworkCompletion completion;
    // Set on the main queue; read on the network queue too, so that a request ended
    // before it went out is never sent on the next user's connection.
    std::atomic<bool> ended{false};
  };
  void endRequestsInFlight();

  std::shared_ptr<KivNetworkSession> session_;
  // The queue, by the order the requests were made in: messages sent while offline
  // must reach the service in the order the app sent them.
  std::map<uint64_t, Entry> tokens_;
  uint64_t nextSequence_ = 0;
  // Held weakly: a request whose answer the transport drops (its socket closed) is let go
  // as before, with what its completion holds.
  std::map<uint64_t, std::weak_ptr<InFlight>> inFlight_;
  uint64_t nextInFlight_ = 0;
  // Bumped by every logout; an event is delivered only in the one it arrived in.
  std::atomic<uint64_t> sessionEpoch_{0};
  ObservationToken statusObservation_;
};

}  // namespace kiv

#endif  // KIV_NETWORK_COORDINATOR_NETWORK_COORDINATOR_H_
