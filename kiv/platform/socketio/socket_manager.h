#ifndef KIV_PLATFORM_SOCKETIO_SOCKET_MANAGER_H_
#define KIV_PLATFORM_SOCKETIO_SOCKET_MANAGER_H_

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "kiv/platform/socketio/socket_client.h"

namespace kiv {

struct SocketManagerOptions {
  // Members become percent-encoded query items of the connection URL.
  nlohmann::json connectParams = nlohmann::json::object();
  // Connection steps go to standard error; the URL (it carries the token) never does.
  bool log = false;
  // Offer permessage-deflate.
  bool compress = false;
  // Reconnect after a loss or a failed attempt, reconnectWait apart, without limit.
  bool reconnects = true;
  // Accepted for completeness: this client always speaks WebSocket only.
  bool forceWebsockets = false;
  std::chrono::milliseconds reconnectWait{10000};
  std::string path = "/socket.io/";
  // A PEM file of certificate authorities trusted besides the system's store (tests).
  std::string extraCAFile;
};

// A Socket.IO 2 (Engine.IO 3) connection to one base URL over WebSocket, plain or
// TLS with certificate and host-name verification. I/O runs on the socket layer's
// own thread; every callback is posted to the main queue.
//
// Once disconnect() has returned on the main queue, no handler, acknowledgement or
// time-out of this manager runs until connect() is called again; acknowledgements
// still waiting are dropped. Destroying the manager disconnects it.
class SocketManager {
 public:
  SocketManager(std::string url, SocketManagerOptions options);
  ~SocketManager();
  SocketManager(const SocketManager&) = delete;
  SocketManager& operator=(const SocketManager&) = delete;

  // The root namespace.
  std::shared_ptr<SocketIOClient> defaultSocket() const { return defaultSocket_; }
  void connect();
  void disconnect();
  SocketIOStatus status() const;

 private:
  std::shared_ptr<socketio::ManagerCore> core_;
  std::shared_ptr<SocketIOClient> defaultSocket_;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_SOCKETIO_SOCKET_MANAGER_H_
