#ifndef KIV_NETWORK_SESSION_NETWORK_SESSION_H_
#define KIV_NETWORK_SESSION_NETWORK_SESSION_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kiv/client/connection_status.h"
#include "kiv/network/session/network_session_config.h"
#include "kiv/network/session/session_notification_center.h"
#include "kiv/platform/error/error.h"
#include "kiv/platform/memory/shared_only.h"
#include "kiv/platform/observe/observable.h"

namespace kiv {

class CredentialStore;
class HttpTask;
class KivSessionParametersModel;
class SocketManager;
class Store;

// The library's one connection to the service: the event socket (status, socket
// calls, server events), device and push registration over HTTPS, the auth store's
// session record, media transfers and the asynchronous-error path. Make it with
// std::make_shared (or initWithApiKey): socket handlers and HTTP answers hold it weakly.
//
// Threads: everything but the media transfers and sendRPCRequest runs on the main
// queue, where the auth store was opened. sendRPCRequest and the transfers may run on
// any thread (the coordinator's network queue). The socket manager, the access-token
// copy and the running downloads are read and written under one lock of their own.
// "status" is observable (Observable); its observers run on the main queue.
class KivNetworkSession : public Observable,
                          public std::enable_shared_from_this<KivNetworkSession> {
 public:
  using RPCCompletion =
      std::function<void(std::optional<nlohmann::json> items, std::optional<Error> error)>;
  // The items are the callback's own (see SocketEventHandler).
  using EventCallback = std::function<void(nlohmann::json items)>;
  // Media transfers: the items ([bytes] or [parsed answer]) or an error.
  using HTTPCompletion =
      std::function<void(std::optional<nlohmann::json> items, std::optional<Error> error)>;
  // The JSON request operation's callbacks. The HTTP status is 0 when no answer came.
  using JSONSuccess = std::function<void(long statusCode, const nlohmann::json& value)>;
  using JSONFailure = std::function<void(long statusCode, const Error& error)>;
  using RegisterCompletion =
      std::function<void(std::optional<std::string> refreshToken,
                         std::optional<std::string> accessToken, std::optional<Error> error)>;
  using PushCompletion = std::function<void(bool success, std::optional<Error> error)>;

  static constexpr const char* kSocketCreated = "SocketCreated";
  static constexpr std::chrono::milliseconds kAckTimeout{30000};
  static constexpr std::chrono::milliseconds kDownloadTimeout{60000};
  // The largest media file: a download whose body grows beyond it fails with
  // dataLengthExceedsMaximum (-1103) as it arrives.
  static constexpr uint64_t kMaxMediaSize = uint64_t{1} << 30;

  // Keeps the key, the configuration and the auth store, reads the session record
  // (making it when missing) and stores the API key in it when it differs. Without
  // `credentials` the platform's protected storage is used (makeCredentialStore()).
  // Call on the auth store's thread.
  KivNetworkSession(SharedOnlyKey<KivNetworkSession>, std::string apiKey,
                    std::shared_ptr<KivNetworkSessionConfig> config,
                    std::shared_ptr<Store> authStore,
                    std::shared_ptr<CredentialStore> credentials = nullptr);
  static std::shared_ptr<KivNetworkSession> initWithApiKey(
      std::string apiKey, std::shared_ptr<KivNetworkSessionConfig> config,
      std::shared_ptr<Store> authStore, std::shared_ptr<CredentialStore> credentials = nullptr);
  ~KivNetworkSession();
  KivNetworkSession(const KivNetworkSession&) = delete;
  KivNetworkSession& operator=(const KivNetworkSession&) = delete;

  // --- The session record and registration (main queue) ---

  // The auth store's record, made (empty) when there is none; a record made anew also
  // deletes whatever credential entries the API key still had. Refreshes the session's
  // access-token copy from it.
  std::shared_ptr<KivSessionParametersModel> getOrCreateSession();
  // The record's user id, read from the record the last getOrCreateSession() found while
  // it is still stored (no query of the auth store, no credential read): the server-event
  // responders ask for it with every event.
  std::optional<std::string> storedUserId();
  void saveApiKey(const std::string& apiKey);
  // The credential storage's error when either token could not be stored.
  std::optional<Error> saveRefreshToken(const std::string& refreshToken,
                                        const std::string& accessToken);
  void saveUserId(const std::string& userId);

  // One HTTPS request with a JSON body (when `parameters` is given) and the API key.
  // The answer's body parsed as JSON reaches `success`, whatever the status; a transport
  // failure, or a body that is not JSON, reaches `failure` with the error and the status.
  // Both are called asynchronously on the main queue.
  void requestWithApiKey(const std::string& apiKey, const std::string& httpMethod,
                         const std::string& url, const std::optional<nlohmann::json>& parameters,
                         JSONSuccess success, JSONFailure failure);

  // Registration as the client calls it: logs out first when another user is stored,
  // connects at once with the stored token of the same user, else registers the device
  // and connects with the new token. Refusals log out and then reach emitError. One that
  // could not reach the service reaches emitError as 800210 without a logout, and is made
  // again after the socket's reconnection wait until it is answered or a logout comes.
  void registerDeviceWithUserId(const std::string& userId,
                                const std::optional<std::string>& displayName,
                                const std::string& deviceId, const nlohmann::json& deviceData);
  // The HTTPS registration itself: POST "/v1/device". The completion (main queue) gets
  // both tokens, or an error: 800130 for an answer without them (with the answer's
  // "message", if any), else the HTTP status, or 800210 when no answer came.
  // An answer that arrives after a logout is dropped and its completion not called.
  void requestRegisterDeviceWithApiKey(const std::string& apiKey, const std::string& userId,
                                       const std::optional<std::string>& displayName,
                                       const std::string& deviceId,
                                       const nlohmann::json& deviceData,
                                       RegisterCompletion completion);
  // The error of a failed registration request, after scanErrorCode has acted on its
  // status: the HTTP status code; without an answer (status 0), 800210 when the service
  // could not be reached, else the request's own `failure`.
  Error handleFailureOnAccessTokenRequestWithResponse(long statusCode, const Error& failure);
  // On 401: reports 400100, then logs out.
  void scanErrorCode(long statusCode);

  // Push registration: POST "/v1/notification" for the stored user; 800110 at once, on
  // this thread, without one. The completion (main queue) gets YES on any 2xx answer and
  // otherwise NO with the HTTP status as the code and the answer's "message", if any
  // (800210 when no answer came).
  void registerDeviceForPushNotificationsWithDeviceToken(const std::string& deviceToken,
                                                         const std::string& deviceId,
                                                         PushCompletion completion);
  void requestRegisterDeviceForPushNotificationsWithApiKey(const std::string& apiKey,
                                                           const std::string& deviceToken,
                                                           const std::string& userId,
                                                           const std::string& deviceId,
                                                           PushCompletion completion);
  // Push unregistration: DELETE "/v1/notification"; "userId" is left out when none.
  void unregisterDeviceForPushNotificationsWithDeviceId(const std::string& deviceId,
                                                        const std::optional<std::string>& userId,
                                                        PushCompletion completion);
  void requestUnregisterDeviceForPushNotificationsWithApiKey(
      const std::string& apiKey, const std::optional<std::string>& userId,
      const std::string& deviceId, PushCompletion completion);

  // The session's half of the local logout: disconnect, then clearLocalData. A
  // registration still in flight is superseded: its answer is dropped.
  void unregisterDevice();
  // Deletes every record of the auth store, the API key's credential entries with them,
  // and the session's access-token copy.
  void clearLocalData();

  // --- Media transfers (any thread) ---

  // GET `endpoint` (an absolute path on the base URL, serviceURL) with the access token.
  // While a download of the endpoint runs, another one starts nothing and its completion
  // is never called. The completion gets [bytes] (a JSON binary value) of a 2xx answer
  // with a body; 800130 without one; an answer outside 2xx is an error of the domain
  // "Kiv" with the body's "code" when the body is a JSON object that has one, else the
  // HTTP status (an error page must never pass for the user's file); transport failures
  // in the domain "Kiv" with the URL-loading code (-999 when cancelled); 800210 at once,
  // on this thread, without a token; -1000 (bad URL) at once, with nothing sent, for an
  // endpoint that would leave the base URL's origin or path; -1103 for a body beyond
  // kMaxMediaSize, as it arrives. `params` are not used.
  void sendHTTPDownloadRequest(const std::string& endpoint, const nlohmann::json& params,
                               HTTPCompletion completion);
  // A multipart upload: "file" (bytes, a JSON binary value), "mimetype" and "filename"
  // describe the file, every other key is a form field (text, number, or an array of them).
  // The file is sent from the parameters' own bytes, never copied (a file may be 1 GB):
  // `params` stays alive, unchanged, until the upload has ended.
  void sendHTTPUploadRequest(const std::string& endpoint,
                             std::shared_ptr<const nlohmann::json> params,
                             HTTPCompletion completion);
  // POST to the base URL's text followed by `endpoint`. The completion gets [the parsed
  // answer] of a 2xx answer, or the JSON-parsing error when its body is no JSON. An
  // answer outside 2xx is an error of the domain "Kiv": its code is the body's "code"
  // when the body is a JSON object that has one, else the HTTP status (an upload the
  // service refused must not read as sent). Transport errors come as they came. 800210 at once, on
  // this thread, without a token; the URL-loading error -1000 (bad URL) at once, with nothing sent,
  // for an endpoint that would leave the base URL's origin or path (serviceURL).
  void sendHTTPRequest(const std::string& endpoint, const nlohmann::json& params,
                       std::shared_ptr<const std::vector<uint8_t>> file,
                       const std::optional<std::string>& filename, const std::string& mimeType,
                       HTTPCompletion completion);
  // Cancels the running download of the endpoint; its first caller gets -999.
  void cancelRequestWithEndpoint(const std::string& endpoint);
  // The endpoints of running downloads.
  std::vector<std::string> mediaTaskEndpoints() const;

  // --- The event socket ---

  // Connects the socket, making the manager (with the current access token) if there is none.
  void connectToServer();
  // Disconnects and drops the manager, with every handler and binding on it, and
  // announces the status it leaves (notConnected).
  void disconnect();
  // Puts the session's "statusChange", "error", "connect_error" and "reconnect_error"
  // handlers on the current manager's default socket.
  void attachSocketHandlers();
  // Acts on the payload of a socket "error" event: {"code": 400312} reports 400312
  // and then logs out; anything else is ignored.
  void analyzeSocketErrorParameters(const nlohmann::json& parameters);
  KivConnectionStatus status() const;
  // The status that the change being announced led to. An observer of "status" that acts
  // once per transition reads this: announcements run later on the main queue, when the
  // live status may already be past several changes, and each of them would read
  // "connected".
  KivConnectionStatus statusOfLastChange() const { return statusOfLastChange_; }

  // One socket call: emits `endpoint` with `items` (an array) and waits for the
  // acknowledgement. The completion gets the acknowledgement's items on the main
  // queue; 500000 when none came in time; 800210 at once, on this thread, without a
  // manager.
  void sendRPCRequest(const std::string& endpoint, const nlohmann::json& items,
                      RPCCompletion completion);
  // Delivers every server event of the name, on the main queue. Made before any
  // manager exists, the binding follows every later manager of this session.
  void bind(const std::string& name, EventCallback callback);
  // Removes every handler of the name from the current socket; nothing without a manager.
  void unbind(const std::string& name);

  // Observes "status", announced on the main queue after every change of status(): the
  // socket's, a registration request's start and end, and disconnect().
  [[nodiscard]] ObservationToken observeStatus(std::function<void()> handler) {
    return observe("status", std::move(handler));
  }

  bool isAuthenticating() const;
  void setIsAuthenticating(bool value);

  const std::function<void()>& unregisterCallback() const { return unregisterCallback_; }
  void setUnregisterCallback(std::function<void()> callback) {
    unregisterCallback_ = std::move(callback);
  }
  // Calls the logout callback if one is set.
  void unregisterCallbackIfAvailable();

  // Held weakly on purpose: the delegate is the client, which owns the session.
  std::shared_ptr<AsyncErrorSender> errorDelegate() const { return errorDelegate_.lock(); }
  void setErrorDelegate(std::weak_ptr<AsyncErrorSender> delegate) {
    errorDelegate_ = std::move(delegate);
  }
  // Hands the error to the error delegate at once, on this thread; dropped without one.
  void emitError(const Error& error);

  std::optional<std::string> accessToken() const;
  void setAccessToken(std::optional<std::string> token);
  const std::string& apiKey() const { return apiKey_; }
  const std::shared_ptr<KivNetworkSessionConfig>& config() const { return config_; }
  SessionNotificationCenter& socketEmitter() { return socketEmitter_; }
  std::shared_ptr<SocketManager> manager() const;
  void setManager(std::shared_ptr<SocketManager> manager);

  // For tests only: shorter waits than the service's, a test certificate authority.
  // Take effect for managers made afterwards (and, for ackTimeout, calls made afterwards).
  struct SocketTestSettings {
    std::chrono::milliseconds ackTimeout = kAckTimeout;
    std::chrono::milliseconds reconnectWait{10000};
    std::string extraCAFile;
  };
  void setSocketTestSettings(SocketTestSettings settings);

 private:
  // A running download; the HTTP task is set once send() has returned it.
  struct MediaTask {
    std::shared_ptr<HttpTask> task;
    bool cancelRequested = false;
  };

  // Records the status the socket's change led to, then tells the observers of "status".
  void announceStatusChange(const nlohmann::json& items);
  // The changes no socket event reports, made by the session itself (a registration
  // request starts or ends, disconnect drops the manager): when status() now reads other
  // than the status last announced, the new one is announced, posted to the main queue.
  void announceOwnStatusChange();
  SocketTestSettings socketTestSettings() const;
  std::string baseURL() const;
  std::string credentialService() const;
  // Ends a registration: with an error, logout and then the error; else connect.
  void endRegistration(const std::optional<Error>& error);
  void removeMediaTask(const std::string& endpoint, const std::shared_ptr<MediaTask>& entry);

  const std::string apiKey_;
  const std::shared_ptr<KivNetworkSessionConfig> config_;
  const std::shared_ptr<Store> authStore_;
  const std::shared_ptr<CredentialStore> credentials_;
  SessionNotificationCenter socketEmitter_;
  std::function<void()> unregisterCallback_;
  std::weak_ptr<AsyncErrorSender> errorDelegate_;
  // Counts logouts; a registration answer from before the latest one is dropped.
  std::atomic<uint64_t> logoutCount_{0};

  std::shared_ptr<KivSessionParametersModel> sessionRecord_;  // main queue

  std::atomic<KivConnectionStatus> statusOfLastChange_{KivConnectionStatus::notConnected};
  // The status of the latest announcement, as of when it was decided.
  std::atomic<KivConnectionStatus> lastAnnouncedStatus_{KivConnectionStatus::notConnected};

  mutable std::mutex authMutex_;
  bool isAuthenticating_ = false;

  // The fields used off the main queue.
  mutable std::mutex fieldsMutex_;
  std::shared_ptr<SocketManager> manager_;
  std::optional<std::string> accessToken_;
  std::map<std::string, std::shared_ptr<MediaTask>> mediaTasks_;

  mutable std::mutex testSettingsMutex_;
  SocketTestSettings socketTestSettings_;
};

}  // namespace kiv

#endif  // KIV_NETWORK_SESSION_NETWORK_SESSION_H_
