#ifndef KIV_PLATFORM_SOCKETIO_SOCKET_CLIENT_H_
#define KIV_PLATFORM_SOCKETIO_SOCKET_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace kiv {

namespace socketio {
class ManagerCore;
}

enum class SocketIOStatus : int {
  notConnected = 0,
  disconnected = 1,
  connecting = 2,
  connected = 3,
};

// Answers an incoming event that asked for an acknowledgement.
class SocketAckEmitter {
 public:
  SocketAckEmitter() = default;
  // Whether the server asked for an acknowledgement.
  bool expected() const { return id_ >= 0; }
  // Sends the acknowledgement with these items (an array; another value is one item).
  // Does nothing when none was asked for or the connection the event came on is gone
  // (after a reconnection, the new connection's ids are not the old one's).
  void with(const nlohmann::json& items) const;

 private:
  friend class socketio::ManagerCore;
  SocketAckEmitter(std::weak_ptr<socketio::ManagerCore> core, int64_t id, uint64_t connectionId)
      : core_(std::move(core)), id_(id), connectionId_(connectionId) {}
  std::weak_ptr<socketio::ManagerCore> core_;
  int64_t id_ = -1;
  uint64_t connectionId_ = 0;
};

// The items are the handler's own: the last handler of a name has them moved in, any
// before it a copy, so that a handler can keep them without copying a large event.
using SocketEventHandler = std::function<void(nlohmann::json items, const SocketAckEmitter& ack)>;
using SocketAckCallback = std::function<void(const nlohmann::json& items)>;

// The root namespace of a SocketManager. Handlers, acknowledgements and time-outs
// run on the main queue; every operation may be called from any thread.
//
// Client events, each with an array of items: "statusChange" [status number],
// after every change, the status already updated; "connect" ["/"]; "disconnect"
// [reason]; "error" [the server's error payload] or [a text] for the client's own
// failures (an error before the namespace connected is its refusal, and that attempt
// fails: "connect_error" or "reconnect_error" follows, and it is retried); "connect_error"
// [reason] when the first attempt after connect() fails;
// "reconnect_error" [reason] for each failed reconnection attempt; "reconnect"
// [reason] when reconnection begins after a loss; "reconnectAttempt" [attempt number].
class SocketIOClient {
 public:
  SocketIOStatus status() const;
  void connect();
  void disconnect();

  // Adds a handler; several handlers of one name all run, in the order added.
  void on(const std::string& name, SocketEventHandler handler);
  // Removes every handler of the name.
  void off(const std::string& name);

  // Items are the event's arguments (an array; another value is one argument).
  // While not connected nothing is sent and "error" fires with a text.
  void emit(const std::string& name, nlohmann::json items);
  // As emit, asking for an acknowledgement. The callback gets the acknowledgement's
  // items, or ["NO ACK"] once `timeout` has passed (also when nothing could be sent);
  // a later acknowledgement is dropped. An acknowledgement whose data cannot be read
  // (not JSON, a number beyond double range, not an array) ends the wait at once with
  // no items. A timeout of zero or less waits forever.
  void emitWithAck(const std::string& name, nlohmann::json items, std::chrono::milliseconds timeout,
                   SocketAckCallback callback);

  const std::string& nsp() const { return nsp_; }

 private:
  friend class SocketManager;
  explicit SocketIOClient(std::weak_ptr<socketio::ManagerCore> core) : core_(std::move(core)) {}
  std::weak_ptr<socketio::ManagerCore> core_;
  std::string nsp_ = "/";
};

}  // namespace kiv

#endif  // KIV_PLATFORM_SOCKETIO_SOCKET_CLIENT_H_
