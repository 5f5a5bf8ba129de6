#ifndef KIV_PLATFORM_SOCKETIO_INTERNAL_WEBSOCKET_CONNECTION_H_
#define KIV_PLATFORM_SOCKETIO_INTERNAL_WEBSOCKET_CONNECTION_H_

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <memory>
#include <string>

#include "kiv/platform/socketio/socket_url.h"

namespace kiv::socketio {

using SocketStrand = boost::asio::strand<boost::asio::io_context::executor_type>;

// One WebSocket connection (plain or TLS) with text messages in and out. Every
// call and callback runs on the strand it was made with. Callbacks stop once the
// owner calls close() or abort(); onClosed runs at most once.
class WebSocketConnection {
 public:
  struct Settings {
    bool compress = false;    // offer permessage-deflate
    std::string extraCAFile;  // trusted besides the system's CA store (tests)
  };
  struct Callbacks {
    std::function<void()> onOpen;
    std::function<void(std::string text)> onText;
    std::function<void(std::string reason)> onClosed;  // failure before or after opening
  };

  static std::shared_ptr<WebSocketConnection> make(SocketStrand strand, SocketEndpoint endpoint,
                                                   Settings settings, Callbacks callbacks);
  virtual ~WebSocketConnection() = default;

  virtual void start() = 0;
  // Queued; sent in order once open.
  virtual void send(std::string text) = 0;
  // Sends what is queued, then a close frame.
  virtual void close() = 0;
  // Drops the TCP connection at once.
  virtual void abort() = 0;

 private:
  // Each kind in a file of its own (see beast_connection.h).
  static std::shared_ptr<WebSocketConnection> makePlain(SocketStrand strand,
                                                        SocketEndpoint endpoint, Settings settings,
                                                        Callbacks callbacks);
  // Null, with `error` set, when the TLS context cannot be made.
  static std::shared_ptr<WebSocketConnection> makeTLS(SocketStrand strand, SocketEndpoint endpoint,
                                                      Settings settings, Callbacks callbacks,
                                                      std::string* error);
};

}  // namespace kiv::socketio

#endif  // KIV_PLATFORM_SOCKETIO_INTERNAL_WEBSOCKET_CONNECTION_H_
