// The plain (ws://) kind of connection, compiled apart from the TLS kind.

#include "kiv/platform/socketio/internal/beast_connection.h"

namespace kiv::socketio {

std::shared_ptr<WebSocketConnection> WebSocketConnection::makePlain(SocketStrand strand,
                                                                    SocketEndpoint endpoint,
                                                                    Settings settings,
                                                                    Callbacks callbacks) {
  return std::make_shared<beast_connection::BeastConnection<false>>(
      std::move(strand), std::move(endpoint), std::move(settings), std::move(callbacks), nullptr);
}

}  // namespace kiv::socketio
