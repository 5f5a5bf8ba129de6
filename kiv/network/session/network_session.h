#ifndef KIV_NETWORK_SESSION_NETWORK_SESSION_H_
#define KIV_NETWORK_SESSION_NETWORK_SESSION_H_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/client/connection_status.h"
#include "kiv/network/session/network_session_config.h"
#include "kiv/network/session/session_notification_center.h"
#include "kiv/network/session/status_observers.h"
#include "kiv/platform/error/error.h"

namespace kiv {

class SocketManager;

// The library's one connection to the service: the event socket (status, socket
// calls, server events) and the asynchronous-error path. Make it with
// std::make_shared: the socket handlers and pending bindings hold it weakly.
//
// Threads: connectToServer, disconnect, bind and unbind run on the main queue;
// sendRPCRequest may run on any thread (the coordinator's network queue). The socket
// manager and the access token are read and written under one lock of their own.
class KivNetworkSession : public std::enable_shared_from_this<KivNetworkSession> {
 public:
  using RPCCompletion =
      std::function<void(std::optional<nlohmann::json> items, std::optional<Error> error)>;
  using EventCallback = std::function<void(const nlohmann::json& items)>;
  // TEMPORARY seam: until the session record exists, the token the socket connects
  // with comes from here; the record's getOrCreateSession() replaces it.
  using AccessTokenProvider = std::function<std::optional<std::string>()>;

  static constexpr const char* kSocketCreated = "SocketCreated";
  static constexpr std::chrono::milliseconds kAckTimeout{30000};

  KivNetworkSession(std::string apiKey, std::shared_ptr<KivNetworkSessionConfig> config);
  ~KivNetworkSession();
  KivNetworkSession(const KivNetworkSession&) = delete;
  KivNetworkSession& operator=(const KivNetworkSession&) = delete;

  // Connects the socket, making the manager (with the current access token) if there is none.
  void connectToServer();
  // Disconnects and drops the manager, with every handler and binding on it.
  void disconnect();
  // Puts the session's "statusChange", "error", "connect_error" and "reconnect_error"
  // handlers on the current manager's default socket.
  void attachSocketHandlers();
  // Acts on the payload of a socket "error" event: {"code": 400312} reports 400312
  // and then logs out; anything else is ignored.
  void analyzeSocketErrorParameters(const nlohmann::json& parameters);
  KivConnectionStatus status() const;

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

  // Observers of "status", called on the main queue after every socket status change.
  [[nodiscard]] std::shared_ptr<void> observeStatus(std::function<void()> handler) {
    return statusObservers_.add(std::move(handler));
  }

  bool isAuthenticating() const;
  void setIsAuthenticating(bool value);

  const std::function<void()>& unregisterCallback() const { return unregisterCallback_; }
  void setUnregisterCallback(std::function<void()> callback) {
    unregisterCallback_ = std::move(callback);
  }
  // Calls the logout callback if one is set.
  void unregisterCallbackIfAvailable();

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

  void setAccessTokenProvider(AccessTokenProvider provider) {
    accessTokenProvider_ = std::move(provider);
  }

  // For tests only: shorter waits than the service's, a test certificate authority.
  // Take effect for managers made afterwards (and, for ackTimeout, calls made afterwards).
  struct SocketTestSettings {
    std::chrono::milliseconds ackTimeout = kAckTimeout;
    std::chrono::milliseconds reconnectWait{10000};
    std::string extraCAFile;
  };
  void setSocketTestSettings(SocketTestSettings settings);

 private:
  void announceStatusChange() { statusObservers_.notify(); }
  SocketTestSettings socketTestSettings() const;

  const std::string apiKey_;
  const std::shared_ptr<KivNetworkSessionConfig> config_;
  SessionNotificationCenter socketEmitter_;
  StatusObservers statusObservers_;
  std::function<void()> unregisterCallback_;
  std::weak_ptr<AsyncErrorSender> errorDelegate_;
  AccessTokenProvider accessTokenProvider_;

  mutable std::mutex authMutex_;
  bool isAuthenticating_ = false;

  // The fields used off the main queue.
  mutable std::mutex fieldsMutex_;
  std::shared_ptr<SocketManager> manager_;
  std::optional<std::string> accessToken_;

  mutable std::mutex testSettingsMutex_;
  SocketTestSettings socketTestSettings_;
};

}  // namespace kiv

#endif  // KIV_NETWORK_SESSION_NETWORK_SESSION_H_
