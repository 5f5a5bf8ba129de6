/*
 * Keeps the session's event socket: builds its manager, reports its status, carries socket calls
 * and server events over it, and turns socket failures into asynchronous errors. connectToServer()
 * creates a manager with the current access token, lets pending bindings attach, adds the
 * session's own handlers and then connects; disconnect() drops that manager, so the next connect
 * builds a new one. Status reaches observers by two paths, one fed by socket events and one by
 * changes the session makes itself. The manager and the token copy are shared between threads and
 * are reached under fieldsMutex_.
 */
#include "kiv/network/session/network_session.h"

#include <limits>

#include "kiv/client/error_code.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/network/session/session_parameters_model.h"
#include "kiv/platform/credentials/credential_store.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/http/http_client.h"
#include "kiv/platform/http/multipart_form.h"
#include "kiv/platform/http/url.h"
#include "kiv/platform/http/url_error.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/socketio/socket_manager.h"
#include "kiv/platform/store/store.h"

namespace kiv {

namespace {

constexpr int64_t kSessionRejected = static_cast<int64_t>(KivErrorCode::sessionRejected);

// "code" counts when it is a number whose value, taken as a 32-bit integer, is
// 400312; a text or another number does not.
bool isSessionRejectedCode(const nlohmann::json* code) {
  return code && code->is_number() && json::asInt(code) == kSessionRejected;
}

}  // namespace

KivNetworkSession::KivNetworkSession(SharedOnlyKey<KivNetworkSession>, std::string apiKey,
                                     std::shared_ptr<KivNetworkSessionConfig> config,
                                     std::shared_ptr<Store> authStore,
                                     std::shared_ptr<CredentialStore> credentials)
    : apiKey_(std::move(apiKey)),
      config_(std::move(config)),
      authStore_(std::move(authStore)),
      credentials_(credentials ? std::move(credentials) : makeCredentialStore()) {
  // Needs authStore_ and credentials_ to be set already, which the initializer list ensures. The
  // key is saved only when it differs, so a restart with the same key writes nothing here.
  auto record = getOrCreateSession();
  if (record->apiKey() != apiKey_) saveApiKey(apiKey_);
}

std::shared_ptr<KivNetworkSession> KivNetworkSession::initWithApiKey(
    std::string apiKey, std::shared_ptr<KivNetworkSessionConfig> config,
    std::shared_ptr<Store> authStore, std::shared_ptr<CredentialStore> credentials) {
  // Shared ownership is what makes weak_from_this() usable later; without it the weak pointers
  // captured by the handlers would be empty and their events would be ignored.
  return std::make_shared<KivNetworkSession>(SharedOnlyKey<KivNetworkSession>(), std::move(apiKey),
                                             std::move(config), std::move(authStore),
                                             std::move(credentials));
}

KivNetworkSession::~KivNetworkSession() = default;

void KivNetworkSession::connectToServer() {
  // An existing manager still has its handlers, so returning early keeps them from being attached
  // twice. A new token therefore reaches the socket only after disconnect() has dropped the old
  // manager.
  if (auto existing = manager()) {
    // It keeps the token it was made with.
    existing->connect();
    return;
  }
  getOrCreateSession();  // refreshes the access-token copy

  SocketTestSettings settings = socketTestSettings();
  SocketManagerOptions options;
  options.connectParams = {{"token", accessToken().value_or("")}};
  options.log = false;
  options.compress = true;
  options.reconnects = true;
  options.forceWebsockets = true;
  options.reconnectWait = settings.reconnectWait;
  options.extraCAFile = settings.extraCAFile;
  auto created = std::make_shared<SocketManager>(config_ ? config_->endpoint() : std::string(),
                                                 std::move(options));
  // Must come before the post below: the observers call bind() again, and without a manager bind()
  // would queue another observer instead of attaching the handler.
  setManager(created);
  // Pending bindings attach here, before the socket connects.
  socketEmitter_.post(kSocketCreated, this);
  // Attached before connect() so that the first status change and an early failure are already
  // heard.
  attachSocketHandlers();
  created->connect();
}

void KivNetworkSession::disconnect() {
  // The manager is moved out under the lock but disconnected after its release. fieldsMutex_ is
  // not recursive, so a handler that ran during disconnect() and asked for manager() would
  // otherwise deadlock.
  std::shared_ptr<SocketManager> dropped;
  {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    dropped = std::move(manager_);
    manager_.reset();
  }
  if (dropped) dropped->disconnect();
  // The dropped manager's own status changes are no longer delivered.
  announceOwnStatusChange();
}

void KivNetworkSession::attachSocketHandlers() {
  auto current = manager();
  if (!current) return;
  auto socket = current->defaultSocket();
  // The session owns the manager, whose socket holds these handlers; a strong capture would form a
  // cycle and keep the session alive.
  std::weak_ptr<KivNetworkSession> weak = weak_from_this();
  socket->on("statusChange", [weak](const nlohmann::json& items, const SocketAckEmitter&) {
    if (auto self = weak.lock()) self->announceStatusChange(items);
  });
  socket->on("error", [weak](const nlohmann::json& items, const SocketAckEmitter&) {
    auto self = weak.lock();
    if (!self || !items.is_array() || items.empty() || !items[0].is_object()) return;
    self->analyzeSocketErrorParameters(items[0]);
  });
  // Both events give the same noConnection error, and nothing merges repeats: each event is
  // reported again.
  for (const char* name : {"connect_error", "reconnect_error"}) {
    socket->on(name, [weak](const nlohmann::json&, const SocketAckEmitter&) {
      if (auto self = weak.lock()) self->emitError(kivErrorWithCode(KivErrorCode::noConnection));
    });
  }
}

void KivNetworkSession::analyzeSocketErrorParameters(const nlohmann::json& parameters) {
  if (!isSessionRejectedCode(json::member(parameters, "code"))) return;
  // The error goes out before the logout callback runs, so the delegate hears the reason first.
  emitError(kivErrorWithCode(KivErrorCode::sessionRejected));
  unregisterCallbackIfAvailable();
}

namespace {

KivConnectionStatus connectionStatusOfSocket(SocketIOStatus status) {
  switch (status) {
    case SocketIOStatus::disconnected:
      return KivConnectionStatus::disconnected;
    case SocketIOStatus::connecting:
      return KivConnectionStatus::connecting;
    case SocketIOStatus::connected:
      return KivConnectionStatus::connected;
    default:
      return KivConnectionStatus::notConnected;
  }
}

}  // namespace

// A running registration outranks the socket and is announced as connecting. Otherwise the status
// carried by the event is preferred to the live one: if the event says connected but the socket
// has dropped since, connected is still announced. The live status serves only when the first item
// is no integer.
void KivNetworkSession::announceStatusChange(const nlohmann::json& items) {
  KivConnectionStatus changed = status();
  if (isAuthenticating()) {
    changed = KivConnectionStatus::connecting;
  } else if (items.is_array() && !items.empty() && items[0].is_number_integer()) {
    changed = connectionStatusOfSocket(static_cast<SocketIOStatus>(items[0].get<int>()));
  }
  // Stored before announcing, because observers read statusOfLastChange() from inside the
  // announcement.
  statusOfLastChange_ = changed;
  lastAnnouncedStatus_ = changed;
  announceChange("status");
}

void KivNetworkSession::announceOwnStatusChange() {
  const KivConnectionStatus now = status();
  // Compares and records in one atomic step. After connected was announced, a disconnect() outside
  // a registration finds notConnected and posts it; a second disconnect() finds the same value and
  // posts nothing.
  if (lastAnnouncedStatus_.exchange(now) == now) return;
  std::weak_ptr<KivNetworkSession> weak = weak_from_this();
  MainQueue::shared().async([weak, now] {
    auto self = weak.lock();
    if (!self) return;
    // Set at delivery, not when posted, so that it matches the change observers are being told
    // about even if the live status has moved on.
    self->statusOfLastChange_ = now;
    self->announceChange("status");
  });
}

KivConnectionStatus KivNetworkSession::status() const {
  // Checked first, so a registration reads as connecting even when no manager exists.
  if (isAuthenticating()) return KivConnectionStatus::connecting;
  auto current = manager();
  if (!current) return KivConnectionStatus::notConnected;
  return connectionStatusOfSocket(current->defaultSocket()->status());
}

void KivNetworkSession::sendRPCRequest(const std::string& endpoint, const nlohmann::json& items,
                                       RPCCompletion completion) {
  auto current = manager();
  if (!current) {
    if (completion) completion(std::nullopt, kivErrorWithCode(KivErrorCode::noConnection));
    return;
  }
  current->defaultSocket()->emitWithAck(
      endpoint, items, socketTestSettings().ackTimeout,
      [completion = std::move(completion)](const nlohmann::json& answer) {
        if (!completion) return;
        // A first item with the text "NO ACK" marks a wait that ran out. The checks go from array
        // to non-empty to string, so answer[0] is not touched on an empty answer.
        bool timedOut = answer.is_array() && !answer.empty() && answer[0].is_string() &&
                        answer[0].get_ref<const std::string&>() == "NO ACK";
        if (timedOut) {
          completion(std::nullopt, kivErrorWithCode(KivErrorCode::noAcknowledgement));
        } else {
          completion(answer, std::nullopt);
        }
      });
}

void KivNetworkSession::bind(const std::string& name, EventCallback callback) {
  if (auto current = manager()) {
    // The acknowledgement an incoming event may ask for is never sent.
    current->defaultSocket()->on(name, [callback](nlohmann::json items, const SocketAckEmitter&) {
      if (callback) callback(std::move(items));
    });
    return;
  }
  std::weak_ptr<KivNetworkSession> weak = weak_from_this();
  // The observer stays registered after it has run, so each manager created later gets the binding
  // too. A binding made directly on a socket, as above, goes away with that manager.
  socketEmitter_.addObserver(kSocketCreated, this, [weak, name, callback] {
    if (auto self = weak.lock()) self->bind(name, callback);
  });
}

void KivNetworkSession::unbind(const std::string& name) {
  if (auto current = manager()) current->defaultSocket()->off(name);
}

bool KivNetworkSession::isAuthenticating() const {
  std::lock_guard<std::mutex> lock(authMutex_);
  return isAuthenticating_;
}

// Changes what status() returns but tells no observer; announceOwnStatusChange() does that.
void KivNetworkSession::setIsAuthenticating(bool value) {
  std::lock_guard<std::mutex> lock(authMutex_);
  isAuthenticating_ = value;
}

void KivNetworkSession::unregisterCallbackIfAvailable() {
  if (unregisterCallback_) unregisterCallback_();
}

void KivNetworkSession::emitError(const Error& error) {
  // The locked pointer keeps the delegate alive for the length of the call.
  if (auto delegate = errorDelegate_.lock()) delegate->sendAsyncError(error);
}

std::optional<std::string> KivNetworkSession::accessToken() const {
  std::lock_guard<std::mutex> lock(fieldsMutex_);
  return accessToken_;
}

void KivNetworkSession::setAccessToken(std::optional<std::string> token) {
  std::lock_guard<std::mutex> lock(fieldsMutex_);
  accessToken_ = std::move(token);
}

// Returns a strong reference, so a caller can finish with the manager even if disconnect() drops
// it meanwhile on another thread.
std::shared_ptr<SocketManager> KivNetworkSession::manager() const {
  std::lock_guard<std::mutex> lock(fieldsMutex_);
  return manager_;
}

void KivNetworkSession::setManager(std::shared_ptr<SocketManager> manager) {
  std::lock_guard<std::mutex> lock(fieldsMutex_);
  manager_ = std::move(manager);
}

void KivNetworkSession::setSocketTestSettings(SocketTestSettings settings) {
  std::lock_guard<std::mutex> lock(testSettingsMutex_);
  socketTestSettings_ = std::move(settings);
}

KivNetworkSession::SocketTestSettings KivNetworkSession::socketTestSettings() const {
  std::lock_guard<std::mutex> lock(testSettingsMutex_);
  return socketTestSettings_;
}

}  // namespace kiv
