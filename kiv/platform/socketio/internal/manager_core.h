#ifndef KIV_PLATFORM_SOCKETIO_INTERNAL_MANAGER_CORE_H_
#define KIV_PLATFORM_SOCKETIO_INTERNAL_MANAGER_CORE_H_

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/platform/socketio/internal/websocket_connection.h"
#include "kiv/platform/socketio/packet_codec.h"
#include "kiv/platform/socketio/socket_manager.h"

namespace kiv::socketio {

// The state machine behind a SocketManager and its root namespace. Public
// operations may be called on any thread; connection state, timers and pending
// acknowledgements live on the manager's strand; handlers run on the main queue.
//
// Every disconnect() starts a new epoch. Work of an older epoch may still finish
// on the strand, but whatever it posts to the main queue carries its epoch and is
// dropped there, and its status changes are refused.
class ManagerCore : public std::enable_shared_from_this<ManagerCore> {
 public:
  ManagerCore(std::string url, SocketManagerOptions options);
  ~ManagerCore();

  void connect();
  void disconnect();
  // The manager is gone: disconnect for good; from now on nothing is delivered or sent.
  void release();
  bool isReleased() const { return released_.load(); }
  SocketIOStatus status() const { return status_.load(); }

  void on(const std::string& name, SocketEventHandler handler);
  void off(const std::string& name);
  // timeout none: no acknowledgement asked for.
  void emit(const std::string& name, nlohmann::json items,
            std::optional<std::chrono::milliseconds> timeout, SocketAckCallback callback);
  // Only on the connection the event asking for it came on, while it is connected.
  void sendAck(int64_t id, uint64_t connectionId, nlohmann::json items);

 private:
  struct PendingAck {
    SocketAckCallback callback;
    std::unique_ptr<boost::asio::steady_timer> timer;
    uint64_t epoch = 0;
  };

  // Strand only.
  void start(uint64_t epoch);
  void openConnection();
  void onText(uint64_t connectionId, const std::string& text);
  void onClosed(uint64_t connectionId, const std::string& reason);
  void onEngineOpen(const std::string& data);
  void onSocketPacket(SocketPacket packet);
  void connectionEnded(const std::string& reason);
  void dropConnection();
  void reconnectAttempt();
  void schedulePing();
  void sendPing();
  void sendPacket(const SocketPacket& packet);
  void shutdown();
  void emitOnStrand(const std::string& name, nlohmann::json items,
                    std::optional<std::chrono::milliseconds> timeout, SocketAckCallback callback,
                    uint64_t epoch);
  void resolveAck(int64_t id, nlohmann::json items);

  // Any thread.
  bool setStatus(SocketIOStatus status, uint64_t epoch);
  void deliver(std::string name, nlohmann::json items, uint64_t epoch,
               SocketAckEmitter ack = SocketAckEmitter());
  void deliverAck(SocketAckCallback callback, nlohmann::json items, uint64_t epoch);
  void log(const std::string& line) const;

  std::string urlProblem_;  // why there is no endpoint; set before endpoint_, then fixed
  const std::optional<SocketEndpoint> endpoint_;
  const SocketManagerOptions options_;
  SocketStrand strand_;

  std::mutex stateMutex_;  // orders status changes and epoch bumps with their notices
  std::atomic<SocketIOStatus> status_{SocketIOStatus::notConnected};
  std::atomic<uint64_t> epoch_{0};
  std::atomic<bool> released_{false};

  std::mutex handlersMutex_;
  std::map<std::string, std::vector<SocketEventHandler>> handlers_;

  // Strand only.
  uint64_t activeEpoch_ = 0;
  bool wanted_ = false;        // connect() called and not disconnected
  bool reconnecting_ = false;  // failures now count as reconnection failures
  bool engineOpen_ = false;
  bool connected_ = false;
  bool awaitingPong_ = false;
  int attempt_ = 0;
  uint64_t connectionId_ = 0;
  uint64_t pingGeneration_ = 0;
  uint64_t reconnectGeneration_ = 0;
  std::shared_ptr<WebSocketConnection> connection_;
  std::chrono::milliseconds pingInterval_{0};
  std::chrono::milliseconds pingTimeout_{0};
  boost::asio::steady_timer attemptTimer_;
  boost::asio::steady_timer reconnectTimer_;
  boost::asio::steady_timer pingTimer_;
  int64_t nextAckId_ = 0;
  std::unordered_map<int64_t, PendingAck> acks_;
};

}  // namespace kiv::socketio

#endif  // KIV_PLATFORM_SOCKETIO_INTERNAL_MANAGER_CORE_H_
