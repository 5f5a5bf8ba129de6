#include "kiv/platform/socketio/internal/websocket_connection.h"

#include <boost/asio/post.hpp>

namespace kiv::socketio {
namespace {

namespace net = boost::asio;

// Stands in for a connection that cannot even be set up, so that the failure
// reaches the owner the same way as any other: asynchronously, through onClosed.
class FailedConnection final : public WebSocketConnection,
                               public std::enable_shared_from_this<FailedConnection> {
 public:
  FailedConnection(SocketStrand strand, std::string reason, Callbacks callbacks)
      : strand_(std::move(strand)), reason_(std::move(reason)), callbacks_(std::move(callbacks)) {}
  void start() override {
    net::post(strand_, [self = shared_from_this()] {
      // Moved to a local first, because the owner may call abort() from inside onClosed, which
      // would destroy the function while it runs.
      auto onClosed = std::move(self->callbacks_.onClosed);
      self->callbacks_ = {};
      if (onClosed) onClosed(self->reason_);
    });
  }
  void send(std::string) override {}
  // Clearing the callbacks silences a start() that is posted but has not run yet.
  void close() override { callbacks_ = {}; }
  void abort() override { callbacks_ = {}; }

 private:
  SocketStrand strand_;
  std::string reason_;
  Callbacks callbacks_;
};

}  // namespace

std::shared_ptr<WebSocketConnection> WebSocketConnection::make(SocketStrand strand,
                                                               SocketEndpoint endpoint,
                                                               Settings settings,
                                                               Callbacks callbacks) {
  if (!endpoint.tls) {
    return makePlain(std::move(strand), std::move(endpoint), std::move(settings),
                     std::move(callbacks));
  }
  std::string error;
  // The strand and callbacks are passed as copies, since the fallback below still needs them.
  auto connection = makeTLS(strand, std::move(endpoint), std::move(settings), callbacks, &error);
  if (connection) return connection;
  return std::make_shared<FailedConnection>(std::move(strand), error, std::move(callbacks));
}

}  // namespace kiv::socketio
