#ifndef KIV_PLATFORM_SOCKETIO_INTERNAL_BEAST_CONNECTION_H_
#define KIV_PLATFORM_SOCKETIO_INTERNAL_BEAST_CONNECTION_H_

// The WebSocket connection over Beast, for a plain and a TLS stream. Only the two files
// that make each kind include this: the stream templates are the heaviest code of the
// library to compile, so each kind is compiled once, and both at the same time.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>

#include "kiv/platform/socketio/internal/websocket_connection.h"

namespace kiv::socketio::beast_connection {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Time allowed for the TCP connection, the TLS handshake and the upgrade each.
constexpr auto kHandshakeTimeout = std::chrono::seconds(20);

template <bool TLS>
class BeastConnection final : public WebSocketConnection,
                              public std::enable_shared_from_this<BeastConnection<TLS>> {
  using Stream = std::conditional_t<TLS, websocket::stream<beast::ssl_stream<beast::tcp_stream>>,
                                    websocket::stream<beast::tcp_stream>>;

 public:
  // The TLS form needs a non-null context, since makeStream dereferences it; the plain form
  // ignores it.
  BeastConnection(SocketStrand strand, SocketEndpoint endpoint, Settings settings,
                  Callbacks callbacks, std::unique_ptr<ssl::context> tls)
      : endpoint_(std::move(endpoint)),
        settings_(std::move(settings)),
        callbacks_(std::move(callbacks)),
        tls_(std::move(tls)),
        resolver_(strand),
        ws_(makeStream(strand, tls_.get())) {}

  void start() override {
    resolver_.async_resolve(endpoint_.host, endpoint_.port,
                            [self = this->shared_from_this()](beast::error_code ec,
                                                              tcp::resolver::results_type results) {
                              self->onResolve(ec, std::move(results));
                            });
  }

  void send(std::string text) override {
    if (stopped_) return;
    queue_.push_back(std::move(text));
    // Before the upgrade the text just waits for onHandshake, and during a write onWrite picks it
    // up, so no two writes overlap.
    if (open_ && !writing_) writeNext();
  }

  // Ends the connection without calling onClosed. Before the upgrade the socket is simply dropped,
  // along with queued text. With a write under way nothing happens here: onWrite first empties the
  // queue and then sends the close frame.
  void close() override {
    if (stopped_) return;
    stopped_ = true;
    if (!open_) {
      abortSocket();
    } else if (!writing_) {
      closeFrame();
    }
  }

  void abort() override {
    // Set first, so that the handlers of the cancelled operations return quietly instead of
    // reporting a failure.
    stopped_ = true;
    abortSocket();
  }

 private:
  static Stream makeStream(SocketStrand strand, ssl::context* tls) {
    if constexpr (TLS) {
      return Stream(strand, *tls);
    } else {
      (void)tls;
      return Stream(strand);
    }
  }

  void onResolve(beast::error_code ec, tcp::resolver::results_type results) {
    // close or abort may have run while the lookup was pending; going on would open a connection
    // nobody wants.
    if (stopped_) return;
    if (ec) return fail("cannot find host: " + ec.message());
    beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeout);
    beast::get_lowest_layer(ws_).async_connect(
        results, [self = this->shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
          self->onConnect(ec);
        });
  }

  void onConnect(beast::error_code ec) {
    if (stopped_) return;
    if (ec) return fail("cannot connect: " + ec.message());
    // Each message goes out when it is written: with Nagle's algorithm a message written
    // while the one before is unacknowledged waits for that acknowledgement, which a
    // server that answers nothing (an emit without an acknowledgement) delays by tens of
    // milliseconds. Failing to set it costs only that delay.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    if constexpr (TLS) {
      auto& tlsStream = ws_.next_layer();
      // SNI, and a certificate that must name the host we asked for.
      if (!SSL_set_tlsext_host_name(tlsStream.native_handle(), endpoint_.host.c_str())) {
        return fail("TLS set-up failed");
      }
      tlsStream.set_verify_mode(ssl::verify_peer);
      tlsStream.set_verify_callback(ssl::host_name_verification(endpoint_.host));
      tlsStream.async_handshake(ssl::stream_base::client,
                                [self = this->shared_from_this()](beast::error_code ec) {
                                  if (self->stopped_) return;
                                  if (ec)
                                    return self->fail("TLS handshake failed: " + ec.message());
                                  self->upgrade();
                                });
    } else {
      upgrade();
    }
  }

  void upgrade() {
    // The websocket stream has its own timeouts from here on. Left in place, the deadline set for
    // connecting would later cut off a working connection.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = kHandshakeTimeout;
    timeout.idle_timeout = websocket::stream_base::none();  // the Engine.IO heartbeat watches
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
    if (settings_.compress) {
      websocket::permessage_deflate deflate;
      deflate.client_enable = true;
      ws_.set_option(deflate);
    }
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::user_agent, "kivchat");
    }));
    ws_.async_handshake(
        response_, endpoint_.hostHeader, endpoint_.target,
        [self = this->shared_from_this()](beast::error_code ec) { self->onHandshake(ec); });
  }

  void onHandshake(beast::error_code ec) {
    if (stopped_) return;
    if (ec) {
      // A status other than 101 means the server answered but did not switch protocols, which says
      // more than the error text.
      if (response_.result_int() != 0 && response_.result_int() != 101) {
        return fail("upgrade declined with HTTP status " + std::to_string(response_.result_int()));
      }
      return fail("upgrade failed: " + ec.message());
    }
    // Set before onOpen, so that a send made inside that callback starts writing at once.
    open_ = true;
    if (callbacks_.onOpen) callbacks_.onOpen();
    // onOpen may have closed or aborted the connection.
    if (stopped_) return;
    readNext();
    // Sends what was queued before the upgrade, unless a send inside onOpen has already started a
    // write.
    if (!queue_.empty() && !writing_) writeNext();
  }

  void readNext() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->onRead(ec);
    });
  }

  void onRead(beast::error_code ec) {
    if (stopped_) return;
    if (ec == websocket::error::closed) return fail("closed by the server");
    if (ec) return fail("connection lost: " + ec.message());
    // Binary frames belong to binary packets, which this client does not take.
    if (ws_.got_text() && callbacks_.onText)
      callbacks_.onText(beast::buffers_to_string(buffer_.data()));
    // async_read appends to the buffer, so without this the next message would arrive with the
    // previous one in front of it.
    buffer_.consume(buffer_.size());
    // onText may have ended the connection; otherwise exactly one new read follows each finished
    // one.
    if (stopped_) return;
    readNext();
  }

  void writeNext() {
    writing_ = true;
    ws_.text(true);
    // The buffer only refers to the string, so it stays at the front of the queue until onWrite.
    // Adding to the back of a deque does not move it.
    ws_.async_write(net::buffer(queue_.front()),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                      self->onWrite(ec);
                    });
  }

  void onWrite(beast::error_code ec) {
    writing_ = false;
    queue_.pop_front();
    if (ec) {
      if (!stopped_) fail("connection lost: " + ec.message());
      return;
    }
    // With each message sent at once, a backlog would go out a packet per message: held
    // back while it drains, it leaves in as few packets as it fills.
    if (!queue_.empty()) {
      if (!corked_) setCork(true);
      return writeNext();
    }
    if (corked_) setCork(false);
    if (stopped_ && open_) closeFrame();
  }

  // Taking the cork out sends what it held. Failing to set it costs only packets.
  void setCork(bool on) {
    corked_ = on;
#ifdef TCP_CORK
    int value = on ? 1 : 0;
    ::setsockopt(beast::get_lowest_layer(ws_).socket().native_handle(), IPPROTO_TCP, TCP_CORK,
                 &value, sizeof value);
#endif
  }

  void closeFrame() {
    // The close frame is started at most once, whichever path gets here first.
    if (closing_) return;
    closing_ = true;
    ws_.async_close(websocket::close_code::normal,
                    [self = this->shared_from_this()](beast::error_code) { self->abortSocket(); });
  }

  void abortSocket() {
    resolver_.cancel();
    // With an error code passed in, closing a socket that is already closed or was never opened
    // does not throw.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void fail(std::string reason) {
    if (stopped_) return;
    stopped_ = true;
    // Moved out before the call, so the reason is delivered once and the callback stays intact
    // while it runs. The socket is closed by then.
    auto onClosed = std::move(callbacks_.onClosed);
    abortSocket();
    if (onClosed) onClosed(std::move(reason));
  }

  SocketEndpoint endpoint_;
  Settings settings_;
  Callbacks callbacks_;
  std::unique_ptr<ssl::context> tls_;  // before ws_: the stream refers to it
  tcp::resolver resolver_;
  Stream ws_;
  beast::flat_buffer buffer_;
  websocket::response_type response_;
  std::deque<std::string> queue_;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool corked_ = false;
  // Set by close, abort and fail and never cleared, so a connection cannot be started again.
  bool stopped_ = false;
};

}  // namespace kiv::socketio::beast_connection

#endif  // KIV_PLATFORM_SOCKETIO_INTERNAL_BEAST_CONNECTION_H_
