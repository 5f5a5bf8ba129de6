/*
 * Takes requests from the main queue to the session and brings their answers back. A retryable
 * request waits in tokens_ until the session is connected, then takes the same path as a single
 * one: beginRequest records it in inFlight_, the network queue hands it to the session, and
 * deliverOnMain posts the answer. Both maps are touched on the main queue; what the network queue
 * reads of a flight's state is atomic. Logout empties both maps before it logs the session out.
 */
#include "kiv/network/coordinator/network_coordinator.h"

#include <vector>

#include "kiv/client/error_code.h"
#include "kiv/network/session/network_session.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/json/json_reader.h"

namespace kiv {

std::shared_ptr<KivNetworkCoordinator> KivNetworkCoordinator::initWithSession(
    std::shared_ptr<KivNetworkSession> session) {
  // The observer needs a weak pointer to a finished shared object, so it is attached here and not
  // in the constructor. The capture is weak because the coordinator owns the observation; a strong
  // one would keep the coordinator alive through its own member.
  std::shared_ptr<KivNetworkCoordinator> coordinator(new KivNetworkCoordinator(std::move(session)));
  std::weak_ptr<KivNetworkCoordinator> weak = coordinator;
  coordinator->statusObservation_ = coordinator->session_->observeStatus([weak] {
    auto self = weak.lock();
    if (self && self->session_->status() == KivConnectionStatus::connected) {
      self->retryQueuedRequests();
    }
  });
  return coordinator;
}

KivNetworkCoordinator::KivNetworkCoordinator(std::shared_ptr<KivNetworkSession> session)
    : session_(std::move(session)) {}

KivNetworkCoordinator::~KivNetworkCoordinator() = default;

DispatchQueue& KivNetworkCoordinator::networkDispatchQueue() { return DispatchQueue::network(); }

// Erasing an entry also destroys its completion, uncalled. A request in flight is not affected,
// since its pending answer holds the token.
void KivNetworkCoordinator::purgeReleasedEntries() {
  for (auto it = tokens_.begin(); it != tokens_.end();) {
    it = it->second.token.expired() ? tokens_.erase(it) : std::next(it);
  }
}

std::size_t KivNetworkCoordinator::queuedRequestCount() {
  purgeReleasedEntries();
  return tokens_.size();
}

std::shared_ptr<KivNetworkRequestToken> KivNetworkCoordinator::beginRetryableRequest(
    std::shared_ptr<KivNetworkRequest> request, KivNetworkCompletion completion) {
  KIV_ASSERT_MAIN_QUEUE();
  auto token = std::make_shared<KivNetworkRequestToken>();
  // Queued before the retry, so that older waiting requests go out first. While the session is not
  // connected the retry returns at once and the request waits for the status observer.
  queueRequest(std::move(request), token, std::move(completion));
  retryQueuedRequests();
  return token;
}

void KivNetworkCoordinator::queueRequest(std::shared_ptr<KivNetworkRequest> request,
                                         const std::shared_ptr<KivNetworkRequestToken>& token,
                                         KivNetworkCompletion completion) {
  purgeReleasedEntries();
  // Sequence numbers are not reused: with 0, 1 and 2 queued and 1 answered, the next request gets
  // 3 and still goes after 2.
  tokens_.emplace(nextSequence_++, Entry{token, std::move(request), std::move(completion)});
}

void KivNetworkCoordinator::retryQueuedRequests() {
  KIV_ASSERT_MAIN_QUEUE();
  if (session_->status() != KivConnectionStatus::connected) return;
  purgeReleasedEntries();
  struct Waiting {
    uint64_t sequence;
    std::shared_ptr<KivNetworkRequestToken> token;
    Entry entry;
  };
  std::vector<Waiting> snapshot;  // in the order the requests were made
  // Entries are copied, not taken out, so that each one is still in its place should its answer be
  // "no connection". The locked token keeps a request wanted until the loop has reached it.
  for (auto& [sequence, entry] : tokens_) {
    if (auto token = entry.token.lock()) snapshot.push_back({sequence, std::move(token), entry});
  }
  std::weak_ptr<KivNetworkCoordinator> weak = weak_from_this();
  for (auto& [sequence, token, entry] : snapshot) {
    if (token->isOngoing()) continue;  // never in flight twice
    token->setIsOngoing(true);
    // The in-flight step holds the token, so the answer is handled even when every
    // caller has let go of it meanwhile.
    beginRequest(
        entry.request,
        [weak, sequence = sequence, token = token, completion = entry.completion](
            const std::shared_ptr<KivNetworkRequest>& request,
            const std::optional<nlohmann::json>& result, const std::optional<Error>& error) {
          // Cleared before the error is looked at: an entry left marked as ongoing would be
          // skipped by every later retry. After "no connection" the completion is not called, and
          // the entry waits for the next retryQueuedRequests, provided its token is still held.
          token->setIsOngoing(false);
          // Kept in its place, so that it still goes out before what was begun after it.
          if (error && error->code == static_cast<int64_t>(KivErrorCode::noConnection)) return;
          // Erased before the completion runs, so that a request begun inside it does not find
          // this one still queued. After a logout the key is already gone and the erase does
          // nothing.
          if (auto self = weak.lock()) self->tokens_.erase(sequence);
          if (completion) completion(request, result, error);
        });
  }
}

void KivNetworkCoordinator::beginRequest(std::shared_ptr<KivNetworkRequest> request,
                                         KivNetworkCompletion completion) {
  KIV_ASSERT_MAIN_QUEUE();
  const KivNetworkType type = request->networkType();
  // An unknown transport is dropped without a completion.
  if (type != KivNetworkType::http && type != KivNetworkType::rpc) return;
  // The flight is owned by the closures below, not by the map. When the transport lets go of them
  // unanswered, the flight expires, and the next beginRequest clears its map entry.
  auto flight = std::make_shared<InFlight>();
  flight->request = request;
  flight->completion = std::move(completion);
  std::erase_if(inFlight_, [](const auto& entry) { return entry.second.expired(); });
  const uint64_t id = nextInFlight_++;
  inFlight_.emplace(id, flight);
  std::weak_ptr<KivNetworkCoordinator> weak = weak_from_this();
  // Answers arrive on the main queue, as logout runs there: one ended by logout stays ended.
  KivNetworkCompletion answered = [weak, id, flight](const std::shared_ptr<KivNetworkRequest>& sent,
                                                     const std::optional<nlohmann::json>& result,
                                                     const std::optional<Error>& error) {
    // The answer and a logout compete for this flag: the first to set it runs the completion, and
    // the other finds it true and leaves the completion alone.
    if (flight->ended.exchange(true)) return;
    if (auto self = weak.lock()) self->inFlight_.erase(id);
    auto done = std::move(flight->completion);
    if (done) done(sent, result, error);
  };
  networkDispatchQueue().async(
      [weak, flight, type, request = std::move(request), answered = std::move(answered)]() mutable {
        auto self = weak.lock();
        // Checked again on the network queue, because a logout may have run on the main queue
        // since the request was posted here.
        if (!self || flight->ended.load()) return;
        if (type == KivNetworkType::http) {
          self->beginHTTPRequest(std::move(request), std::move(answered));
        } else {
          self->beginRPCRequest(std::move(request), std::move(answered));
        }
      });
}

void KivNetworkCoordinator::endRequestsInFlight() {
  // The map is emptied before any flight is ended; the explicit clear gives it a known state, as a
  // moved-from map's content is unspecified.
  auto flights = std::move(inFlight_);
  inFlight_.clear();
  for (auto& [id, held] : flights) {
    auto flight = held.lock();
    // Skips flights that the transport has dropped or that were already answered, so that no
    // completion runs twice.
    if (!flight || flight->ended.exchange(true)) continue;
    // Posted, never called inside the logout: the completions run once the store is
    // emptied, so that what they do in turn meets the next user's empty store.
    MainQueue::shared().async([flight] {
      auto done = std::move(flight->completion);
      if (done) done(flight->request, std::nullopt, kivErrorWithCode(KivErrorCode::invalidInput));
    });
  }
}

namespace {

// Posts even when already on the main queue, so a completion does not run inside the call that led
// to it.
void deliverOnMain(KivNetworkCompletion completion, std::shared_ptr<KivNetworkRequest> request,
                   std::optional<nlohmann::json> result, std::optional<Error> error) {
  if (!completion) return;
  MainQueue::shared().async([completion = std::move(completion), request = std::move(request),
                             result = std::move(result),
                             error = std::move(error)] { completion(request, result, error); });
}

}  // namespace

void KivNetworkCoordinator::beginRPCRequest(std::shared_ptr<KivNetworkRequest> request,
                                            KivNetworkCompletion completion) {
  // The parameters travel as a one-item array: {"messageId": "m1"} is sent as [{"messageId":
  // "m1"}], and a request without parameters sends [].
  nlohmann::json items = nlohmann::json::array();
  if (request->params()) items.push_back(*request->params());
  std::weak_ptr<KivNetworkCoordinator> weak = weak_from_this();
  session_->sendRPCRequest(
      request->endpoint(), items,
      [weak, request, completion](const std::optional<nlohmann::json>& answer,
                                  const std::optional<Error>& error) {
        if (error) {
          if (auto self = weak.lock()) self->returnRequestError(*error, request, completion);
          return;
        }
        // Only the first item of the answer is read. An answer that is no array, or an empty one,
        // leaves no reply and so no status, which ends in invalidResponse below.
        const nlohmann::json* reply =
            answer && answer->is_array() && !answer->empty() ? &answer->front() : nullptr;
        auto status = reply ? json::stringAt(*reply, "status") : std::nullopt;
        if (status == "success") {
          // Every reader of a socket call's result takes it as a dictionary: a "data" of
          // any other kind is an unusable answer, never a success.
          const nlohmann::json* data = json::member(*reply, "data");
          if (data && !data->is_object()) {
            deliverOnMain(completion, request, std::nullopt,
                          kivErrorWithCode(KivErrorCode::invalidResponse));
          } else {
            deliverOnMain(completion, request,
                          data ? std::optional<nlohmann::json>(*data) : std::nullopt, std::nullopt);
          }
        } else if (status == "error") {
          // An error reply without a readable "code" is delivered with code 0.
          deliverOnMain(completion, request, std::nullopt,
                        kivErrorWithCode(json::intAt(*reply, "code").value_or(0)));
        } else {
          deliverOnMain(completion, request, std::nullopt,
                        kivErrorWithCode(KivErrorCode::invalidResponse));
        }
      });
}

void KivNetworkCoordinator::beginHTTPRequest(std::shared_ptr<KivNetworkRequest> request,
                                             KivNetworkCompletion completion) {
  std::weak_ptr<KivNetworkCoordinator> weak = weak_from_this();
  auto answered = [weak, request, completion](const std::optional<nlohmann::json>& items,
                                              const std::optional<Error>& error) {
    if (error) {
      if (auto self = weak.lock()) self->returnRequestError(*error, request, completion);
      return;
    }
    // An answer without items is still a success, delivered with no result.
    std::optional<nlohmann::json> result;
    if (items && items->is_array() && !items->empty()) result = items->front();
    deliverOnMain(completion, request, std::move(result), std::nullopt);
  };
  // The request's class picks the transfer: a download request is fetched, and any other HTTP
  // request is sent as an upload.
  if (std::dynamic_pointer_cast<KivNetworkHTTPDownloadRequest>(request)) {
    static const nlohmann::json kNoParams = nlohmann::json::object();
    const auto& params = request->params();
    session_->sendHTTPDownloadRequest(request->endpoint(), params ? *params : kNoParams,
                                      std::move(answered));
  } else {
    // The file in the parameters can be large: the upload reads it in place, and the
    // request, which the answer holds anyway, keeps it alive until then.
    std::shared_ptr<const nlohmann::json> params;
    // The pointer aims at the parameters but shares ownership of the whole request, so nothing is
    // copied. It stays null when the request has no parameters.
    if (request->params())
      params = std::shared_ptr<const nlohmann::json>(request, &*request->params());
    session_->sendHTTPUploadRequest(request->endpoint(), std::move(params), std::move(answered));
  }
}

void KivNetworkCoordinator::returnRequestError(const Error& error,
                                               std::shared_ptr<KivNetworkRequest> request,
                                               KivNetworkCompletion completion) {
  // A "no connection" error from the session passes through here too, on its way to the check that
  // keeps a retryable request queued.
  deliverOnMain(std::move(completion), std::move(request), std::nullopt, error);
}

void KivNetworkCoordinator::bind(const std::string& eventName, Responder responder) {
  std::weak_ptr<KivNetworkCoordinator> weak = weak_from_this();
  session_->bind(eventName, [weak, eventName, responder](nlohmann::json items) {
    auto self = weak.lock();
    if (!self || !responder || !items.is_array() || items.empty()) return;
    // An event of the session a logout ended is not handed on: a logout queued between
    // its arrival and this post must not let the previous user's data in after it.
    MainQueue::shared().async([weak, epoch = self->sessionEpoch_.load(), eventName, responder,
                               payload = std::move(items.front())]() mutable {
      auto self = weak.lock();
      if (!self || self->sessionEpoch_.load() != epoch) return;
      responder(eventName, std::move(payload));
    });
  });
}

void KivNetworkCoordinator::cancelRequestWithEndpoint(const std::string& endpoint) {
  session_->cancelRequestWithEndpoint(endpoint);
}

void KivNetworkCoordinator::cancelAllRequests() {
  KIV_ASSERT_MAIN_QUEUE();
  // Taken out first, so the queue is already empty while the endpoints are cancelled. The
  // completions are destroyed with the local map at the end.
  auto entries = std::move(tokens_);
  tokens_.clear();
  for (auto& [key, entry] : entries) cancelRequestWithEndpoint(entry.request->endpoint());
}

void KivNetworkCoordinator::unregisterDevice() {
  // Raised first, so that events already posted to the main queue find a different epoch. A
  // retryable request that is in flight loses its queue entry in the next step, yet its completion
  // still runs with invalidInput, because the flight holds its own copy.
  ++sessionEpoch_;
  cancelAllRequests();
  endRequestsInFlight();
  session_->unregisterDevice();
}

}  // namespace kiv
