/*
 * Keeps a Socket.IO session alive over one WebSocket at a time, retrying after failures and
 * matching acknowledgements to emits. Public calls change the status under a lock or post work to
 * a strand; the connection, its timers and the pending acknowledgements are handled on that
 * strand, and events and answers go out through the main queue. Text from the connection is
 * decoded as an Engine.IO packet, then as a Socket.IO packet, and becomes an event, an answer or
 * the end of the attempt. An epoch that each disconnect raises voids older work, while connection
 * ids and timer generations void late callbacks.
 */
#include "kiv/platform/socketio/internal/manager_core.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/socketio/internal/socket_thread.h"
#include "kiv/platform/socketio/socket_url.h"

namespace kiv::socketio {
namespace {

namespace net = boost::asio;

// Time for one attempt to reach the Engine.IO open packet.
constexpr auto kAttemptTimeout = std::chrono::seconds(20);

// Names the server cannot use for its own events: they are this client's.
// (A plain array: nothing here may be destroyed at exit while the socket thread runs.)
bool isClientEventName(const std::string& name) {
  // These are the names this class passes to deliver() itself. A new one belongs here too, or a
  // server event of that name would reach the same handlers.
  static constexpr std::string_view names[] = {"statusChange",    "connect",         "disconnect",
                                               "error",           "connect_error",   "reconnect",
                                               "reconnect_error", "reconnectAttempt"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Timer arithmetic overflows on durations near the type's limit; nobody waits a year.
std::chrono::milliseconds bounded(std::chrono::milliseconds delay) {
  // A delay above 365 days becomes 31,536,000,000 ms; smaller ones pass unchanged.
  return std::min<std::chrono::milliseconds>(delay, std::chrono::hours(24 * 365));
}

// An array is taken as the argument list itself, null as no arguments, anything else as one
// argument: "hi" becomes ["hi"] and [1,2] means two arguments. To send an array as a single
// argument, a caller wraps it: [[1,2]].
nlohmann::json asItems(nlohmann::json items) {
  if (items.is_array()) return items;
  if (items.is_null()) return nlohmann::json::array();
  return nlohmann::json::array({std::move(items)});
}

}  // namespace

// Members initialise in declaration order, so endpoint_ must stay declared ahead of options_,
// which moves from the options it reads, and strand_ ahead of the timers. A bad URL only leaves
// endpoint_ empty here; openConnection() reports it.
ManagerCore::ManagerCore(std::string url, SocketManagerOptions options)
    : endpoint_(socketEndpointForURL(url, options.path, options.connectParams, &urlProblem_)),
      options_(std::move(options)),
      strand_(net::make_strand(socketIOContext())),
      attemptTimer_(strand_),
      reconnectTimer_(strand_),
      pingTimer_(strand_) {}

// The posted work holds the connection and not this object, because no shared owner can be made
// any more during destruction.
ManagerCore::~ManagerCore() {
  // Normally shutdown() has closed it already; the connection is only touched on the strand.
  if (connection_) net::post(strand_, [connection = connection_] { connection->abort(); });
}

// Public operations ------------------------------------------------------------

// Both post their strand work while they hold the state lock, so the strand runs starts
// and shutdowns in the order their state changes were made. Posted after the lock, a start
// could overtake the shutdown of a disconnect that came before it: the new connection
// then closed at once and the status stayed "connecting" for good.
void ManagerCore::connect() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto current = status_.load();
  // While a retry is being waited for, the status is "disconnected", so connect() then starts
  // afresh at once and start() cancels the wait.
  if (current == SocketIOStatus::connected || current == SocketIOStatus::connecting) return;
  uint64_t epoch = epoch_.load();
  status_ = SocketIOStatus::connecting;
  deliver("statusChange", {static_cast<int>(SocketIOStatus::connecting)}, epoch);
  net::post(strand_, [self = shared_from_this(), epoch] { self->start(epoch); });
}

void ManagerCore::disconnect() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Queued starts, events and answers carry the epoch they were made under: after 4 becomes 5,
  // whatever still carries 4 is dropped when it runs. That includes this change of status, which
  // is not announced to handlers.
  ++epoch_;
  if (status_.load() != SocketIOStatus::notConnected) status_ = SocketIOStatus::disconnected;
  net::post(strand_, [self = shared_from_this()] { self->shutdown(); });
}

void ManagerCore::release() {
  released_ = true;
  disconnect();
}

void ManagerCore::on(const std::string& name, SocketEventHandler handler) {
  // Refusing empty handlers before touching the map keeps every list in handlers_ non-empty, which
  // deliver() needs when it calls back() on its copy.
  if (!handler) return;
  std::lock_guard<std::mutex> lock(handlersMutex_);
  handlers_[name].push_back(std::move(handler));
}

void ManagerCore::off(const std::string& name) {
  std::lock_guard<std::mutex> lock(handlersMutex_);
  // Events look their handlers up when they run, so one already queued under this name finds none.
  handlers_.erase(name);
}

void ManagerCore::emit(const std::string& name, nlohmann::json items,
                       std::optional<std::chrono::milliseconds> timeout,
                       SocketAckCallback callback) {
  // Taken at the call rather than on the strand, so an emit made before a disconnect keeps the old
  // epoch and its outcome is not delivered later.
  uint64_t epoch = epoch_.load();
  net::post(strand_, [self = shared_from_this(), name, items = std::move(items), timeout,
                      callback = std::move(callback), epoch]() mutable {
    self->emitOnStrand(name, std::move(items), timeout, std::move(callback), epoch);
  });
}

void ManagerCore::sendAck(int64_t id, uint64_t connectionId, nlohmann::json items) {
  net::post(strand_,
            [self = shared_from_this(), id, connectionId, items = std::move(items)]() mutable {
              // An acknowledgement id has meaning only on the connection that brought the event;
              // sent on a later one, it could answer a different event.
              if (!self->connected_ || self->connectionId_ != connectionId) return;
              self->sendPacket({SocketPacketType::ack, "/", id, asItems(std::move(items))});
            });
}

// Connecting --------------------------------------------------------------------

void ManagerCore::start(uint64_t epoch) {
  if (epoch != epoch_.load()) return;  // disconnected before this ran
  activeEpoch_ = epoch;
  wanted_ = true;
  reconnecting_ = false;
  attempt_ = 0;
  // Cancelling does not stop a timer handler that is already queued with success; the raised
  // generation makes that handler return.
  ++reconnectGeneration_;
  reconnectTimer_.cancel();
  dropConnection();
  openConnection();
}

void ManagerCore::openConnection() {
  uint64_t id = ++connectionId_;
  std::weak_ptr<ManagerCore> weak = weak_from_this();
  if (!endpoint_) {
    // Reported like any failed attempt, and retried the same way.
    net::post(strand_, [weak, id] {
      // A new start or a shutdown in between raises connectionId_, and this report is then
      // dropped.
      auto self = weak.lock();
      if (self && self->connectionId_ == id) {
        self->connectionEnded("invalid URL: " + self->urlProblem_);
      }
    });
    return;
  }
  log("connecting to " + endpoint_->host + ":" + endpoint_->port);
  WebSocketConnection::Callbacks callbacks;
  // The callbacks hold the manager weakly, since the manager owns the connection and a strong
  // reference would keep both alive.
  callbacks.onText = [weak, id](std::string text) {
    if (auto self = weak.lock()) self->onText(id, text);
  };
  callbacks.onClosed = [weak, id](std::string reason) {
    if (auto self = weak.lock()) self->onClosed(id, reason);
  };
  connection_ = WebSocketConnection::make(
      strand_, *endpoint_, {options_.compress, options_.extraCAFile}, std::move(callbacks));
  connection_->start();
  // One limit for the whole attempt, up to the Engine.IO open packet. The connection limits TCP,
  // TLS and upgrade separately and the host lookup not at all, so steps of 10 seconds each would
  // still be cut off at 20.
  attemptTimer_.expires_after(kAttemptTimeout);
  attemptTimer_.async_wait([weak, id](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || self->connectionId_ != id || self->engineOpen_ || !self->connection_) return;
    self->connectionEnded("timed out");
  });
}

void ManagerCore::onText(uint64_t connectionId, const std::string& text) {
  if (connectionId != connectionId_ || !connection_) return;
  auto packet = decodeEnginePacket(text);
  if (!packet) return log("dropped a malformed packet");
  switch (packet->type) {
    case EnginePacketType::open:
      return onEngineOpen(packet->data);
    case EnginePacketType::close:
      return connectionEnded("closed by the server");
    case EnginePacketType::ping:
      return connection_->send(encodeEnginePacket(EnginePacketType::pong, packet->data));
    case EnginePacketType::pong:
      // Only an awaited pong restarts the interval; an unasked one must not postpone the next
      // ping.
      if (awaitingPong_) {
        awaitingPong_ = false;
        schedulePing();
      }
      return;
    case EnginePacketType::message: {
      auto socketPacket = decodeSocketPacket(packet->data);
      if (!socketPacket) {
        // Its call would otherwise wait out its whole time-out for an answer that came.
        if (auto id = unreadableAckId(packet->data)) {
          // The caller gets an empty array here, which differs from the ["NO ACK"] of a time-out.
          return resolveAck(*id, nlohmann::json::array());
        }
        return log("dropped a malformed packet");
      }
      if (socketPacket->nsp != "/") return;
      return onSocketPacket(std::move(*socketPacket));
    }
    default:
      return;
  }
}

void ManagerCore::onEngineOpen(const std::string& data) {
  if (engineOpen_) return;
  auto open = decodeEngineOpen(data);
  if (!open) return connectionEnded("malformed open packet");
  // The status stays "connecting" until the server's connect packet for "/" arrives; from here the
  // heartbeat, not the attempt timer, notices a dead link.
  engineOpen_ = true;
  pingInterval_ = open->pingInterval;
  pingTimeout_ = open->pingTimeout;
  attemptTimer_.cancel();
  schedulePing();
}

void ManagerCore::onSocketPacket(SocketPacket packet) {
  switch (packet.type) {
    case SocketPacketType::connect:
      if (connected_) return;
      connected_ = true;
      reconnecting_ = false;
      attempt_ = 0;
      log("connected");
      setStatus(SocketIOStatus::connected, activeEpoch_);
      return deliver("connect", {"/"}, activeEpoch_);
    case SocketPacketType::disconnect:
      return connectionEnded("disconnected by the server");
    case SocketPacketType::event: {
      // Relies on the decoder passing only events whose data is an array that begins with a
      // string. ["msg",1,2] gives the name "msg" and the items [1,2].
      std::string name = packet.data[0].get<std::string>();
      if (isClientEventName(name)) return;
      packet.data.erase(packet.data.begin());
      // The emitter remembers the connection id, which sendAck() compares before it sends.
      SocketAckEmitter ack = packet.id
                                 ? SocketAckEmitter(weak_from_this(), *packet.id, connectionId_)
                                 : SocketAckEmitter();
      return deliver(std::move(name), std::move(packet.data), activeEpoch_, std::move(ack));
    }
    case SocketPacketType::ack:
      return resolveAck(*packet.id, std::move(packet.data));
    case SocketPacketType::error: {
      // Before the namespace connected, an error is the server refusing it: the attempt
      // failed, and is retried like any other, after "error" has told the payload.
      const bool refused = !connected_;
      // The text is made first because the next step moves packet.data away.
      std::string reason = refused ? "refused by the server: " + dumpJSON(packet.data) : "";
      auto items = packet.data.is_null() ? nlohmann::json::array()
                                         : nlohmann::json::array({std::move(packet.data)});
      deliver("error", std::move(items), activeEpoch_);
      if (refused) connectionEnded(reason);
      return;
    }
    default:
      return;
  }
}

void ManagerCore::onClosed(uint64_t connectionId, const std::string& reason) {
  if (connectionId != connectionId_ || !connection_) return;
  connectionEnded(reason);
}

// A failed attempt or the loss of an established connection: tell, then try again.
void ManagerCore::connectionEnded(const std::string& reason) {
  // Read before dropConnection() clears it, as it decides which events follow.
  bool wasConnected = connected_;
  dropConnection();
  log(reason);
  setStatus(SocketIOStatus::disconnected, activeEpoch_);
  if (wasConnected) {
    deliver("disconnect", {reason}, activeEpoch_);
  } else {
    // reconnecting_ is set further down, so the first failure after a start gives "connect_error"
    // and the following ones "reconnect_error", until a connection succeeds.
    deliver(reconnecting_ ? "reconnect_error" : "connect_error", {reason}, activeEpoch_);
  }
  if (!wanted_ || !options_.reconnects) return;
  // Announces that retries begin after a loss; a retry that succeeds shows as "connect".
  if (wasConnected) deliver("reconnect", {reason}, activeEpoch_);
  reconnecting_ = true;
  uint64_t generation = ++reconnectGeneration_;
  // Each wait has the same length, and the number of attempts is not limited here.
  reconnectTimer_.expires_after(bounded(options_.reconnectWait));
  reconnectTimer_.async_wait(
      [weak = weak_from_this(), generation](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self || self->reconnectGeneration_ != generation) return;
        self->reconnectAttempt();
      });
}

void ManagerCore::reconnectAttempt() {
  // The epoch check catches a disconnect whose shutdown() is still queued on the strand.
  if (!wanted_ || activeEpoch_ != epoch_.load()) return;
  ++attempt_;
  setStatus(SocketIOStatus::connecting, activeEpoch_);
  deliver("reconnectAttempt", {attempt_}, activeEpoch_);
  openConnection();
}

// Leaves acks_ alone: calls waiting for an answer outlive a lost connection and end by their own
// time-out or in shutdown().
void ManagerCore::dropConnection() {
  // This may run inside a callback of the same connection. Its running handler holds its own
  // reference, so the reset does not destroy it under that call.
  if (connection_) connection_->abort();
  connection_.reset();
  // Raised here and again in openConnection(): an attempt with id 2 is dropped at 3 and followed
  // by 4, so late text tagged 2 matches neither.
  ++connectionId_;
  ++pingGeneration_;
  attemptTimer_.cancel();
  pingTimer_.cancel();
  engineOpen_ = false;
  connected_ = false;
  awaitingPong_ = false;
}

void ManagerCore::shutdown() {
  wanted_ = false;
  ++reconnectGeneration_;
  reconnectTimer_.cancel();
  if (connection_) {
    // A clean goodbye: leave the namespace, then close the WebSocket.
    if (connected_) sendPacket({SocketPacketType::disconnect, "/", std::nullopt, nullptr});
    connection_->close();
    // Let go before dropConnection(), which would otherwise abort it and cut off the queued
    // goodbye; the connection finishes its writes and close frame by itself.
    connection_.reset();
  }
  dropConnection();
  for (auto& [id, pending] : acks_) pending.timer->cancel();
  // The waiting callbacks are dropped without a call.
  acks_.clear();
}

// Heartbeat: ping every pingInterval; a pong missing after pingTimeout is a loss.

void ManagerCore::schedulePing() {
  uint64_t generation = ++pingGeneration_;
  // One timer serves both waits. With an interval of 25 s and a time-out of 20 s, a ping goes out
  // at 25 s and the loss is declared at 45 s; a pong at 26 s moves the next ping to 51 s.
  pingTimer_.expires_after(awaitingPong_ ? pingTimeout_ : pingInterval_);
  pingTimer_.async_wait([weak = weak_from_this(), generation](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || self->pingGeneration_ != generation || !self->connection_) return;
    if (self->awaitingPong_) return self->connectionEnded("ping timeout");
    self->sendPing();
  });
}

void ManagerCore::sendPing() {
  connection_->send(encodeEnginePacket(EnginePacketType::ping));
  // Must be set before schedulePing(), which picks the time-out instead of the interval by it.
  awaitingPong_ = true;
  schedulePing();
}

// Emitting and acknowledgements -------------------------------------------------

void ManagerCore::sendPacket(const SocketPacket& packet) {
  if (!connection_) return;
  connection_->send(encodeEnginePacket(EnginePacketType::message, encodeSocketPacket(packet)));
}

void ManagerCore::emitOnStrand(const std::string& name, nlohmann::json items,
                               std::optional<std::chrono::milliseconds> timeout,
                               SocketAckCallback callback, uint64_t epoch) {
  std::optional<int64_t> id;
  // Without a time-out no acknowledgement is asked for and the callback is not kept. A time-out of
  // zero asks for one and waits with no limit.
  if (timeout) {
    id = nextAckId_++;
    PendingAck pending;
    pending.callback = std::move(callback);
    pending.epoch = epoch;
    // Made even when there is no limit, because resolveAck() and shutdown() cancel it unchecked.
    pending.timer = std::make_unique<net::steady_timer>(strand_);
    if (timeout->count() > 0) {
      pending.timer->expires_after(bounded(*timeout));
      pending.timer->async_wait(
          [weak = weak_from_this(), ackId = *id](const boost::system::error_code& ec) {
            auto self = weak.lock();
            if (ec || !self) return;
            auto it = self->acks_.find(ackId);
            // Whichever of answer and time-out removes the entry first delivers, so the callback
            // runs at most once.
            if (it == self->acks_.end()) return;
            auto expired = std::move(it->second);
            self->acks_.erase(it);
            self->deliverAck(std::move(expired.callback), {"NO ACK"}, expired.epoch);
          });
    }
    // Recorded before the connection check, so an emit made while not connected gives "error" and,
    // with a time-out above zero, later "NO ACK" as well.
    acks_.emplace(*id, std::move(pending));
  }
  if (!connected_) {
    return deliver("error", {"Tried emitting " + name + " when not connected"}, epoch);
  }
  nlohmann::json data = asItems(std::move(items));
  // Inserting at the front needs an array, which asItems() ensures: "msg" with "hi" goes out as
  // ["msg","hi"].
  data.insert(data.begin(), name);
  sendPacket({SocketPacketType::event, "/", id, std::move(data)});
}

void ManagerCore::resolveAck(int64_t id, nlohmann::json items) {
  auto it = acks_.find(id);
  if (it == acks_.end()) return;  // timed out already, or never ours
  auto pending = std::move(it->second);
  acks_.erase(it);
  pending.timer->cancel();
  deliverAck(std::move(pending.callback), std::move(items), pending.epoch);
}

// Delivery to the main queue ----------------------------------------------------

bool ManagerCore::setStatus(SocketIOStatus status, uint64_t epoch) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Checked under the lock that disconnect() holds while it raises the epoch, so a late
  // "connected" from the strand cannot overwrite the caller's "disconnected". A repeated status is
  // not announced again.
  if (epoch != epoch_.load() || status_.load() == status) return false;
  status_ = status;
  deliver("statusChange", {static_cast<int>(status)}, epoch);
  return true;
}

void ManagerCore::deliver(std::string name, nlohmann::json items, uint64_t epoch,
                          SocketAckEmitter ack) {
  MainQueue::shared().async([weak = weak_from_this(), name = std::move(name),
                             items = std::move(items), epoch, ack = std::move(ack)]() mutable {
    auto self = weak.lock();
    if (!self || self->released_ || self->epoch_.load() != epoch) return;
    std::vector<SocketEventHandler> handlers;
    {
      std::lock_guard<std::mutex> lock(self->handlersMutex_);
      auto it = self->handlers_.find(name);
      if (it == self->handlers_.end()) return;
      // Copied so that the handlers run outside the lock and may call on() or off(); such a change
      // counts from the next event.
      handlers = it->second;
    }
    // All but the last handler get the items intact; only the last call may move them, since
    // nobody reads them afterwards.
    for (size_t i = 0; i + 1 < handlers.size(); ++i) handlers[i](items, ack);
    handlers.back()(std::move(items), ack);
  });
}

void ManagerCore::deliverAck(SocketAckCallback callback, nlohmann::json items, uint64_t epoch) {
  if (!callback) return;
  MainQueue::shared().async(
      [weak = weak_from_this(), callback = std::move(callback), items = std::move(items), epoch] {
        auto self = weak.lock();
        // The epoch is that of the emit, so an answer is dropped once a disconnect has followed
        // the call.
        if (!self || self->released_ || self->epoch_.load() != epoch) return;
        callback(items);
      });
}

void ManagerCore::log(const std::string& line) const {
  // Host and port at most: the URL's query carries the access token.
  if (options_.log) std::fprintf(stderr, "kiv.socket: %s\n", line.c_str());
}

}  // namespace kiv::socketio
