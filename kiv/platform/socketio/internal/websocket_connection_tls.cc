// The TLS (wss://) kind of connection, compiled apart from the plain kind.

#include "kiv/platform/socketio/internal/beast_connection.h"

namespace kiv::socketio {
namespace {

using namespace beast_connection;

// Reports failure through `error`, not the return value: a context comes back even when loading
// authorities failed, so the caller must look at the text.
std::unique_ptr<ssl::context> makeTLSContext(const std::string& extraCAFile, std::string* error) {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  beast::error_code ec;
  // With these older protocols excluded, TLS 1.2 is the lowest version that can be negotiated.
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                           ssl::context::no_tlsv1_1,
                       ec);
  context->set_default_verify_paths(ec);
  if (ec) *error = "cannot load the system's certificate authorities";
  if (!extraCAFile.empty()) {
    // Adds to the system's authorities and does not replace them. If both loads fail, this message
    // overwrites the earlier one.
    context->load_verify_file(extraCAFile, ec);
    if (ec) *error = "cannot load the extra certificate authority file";
  }
  context->set_verify_mode(ssl::verify_peer, ec);
  return context;
}

}  // namespace

std::shared_ptr<WebSocketConnection> WebSocketConnection::makeTLS(SocketStrand strand,
                                                                  SocketEndpoint endpoint,
                                                                  Settings settings,
                                                                  Callbacks callbacks,
                                                                  std::string* error) {
  auto tls = makeTLSContext(settings.extraCAFile, error);
  // The test relies on `error` being empty on entry, as it is in make(); old text there would be
  // taken for a failure.
  if (!error->empty()) return nullptr;
  // The connection takes ownership of the context, so each TLS connection has its own.
  return std::make_shared<BeastConnection<true>>(std::move(strand), std::move(endpoint),
                                                 std::move(settings), std::move(callbacks),
                                                 std::move(tls));
}

}  // namespace kiv::socketio
