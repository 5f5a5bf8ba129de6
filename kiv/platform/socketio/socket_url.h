#ifndef KIV_PLATFORM_SOCKETIO_SOCKET_URL_H_
#define KIV_PLATFORM_SOCKETIO_SOCKET_URL_H_

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::socketio {

// Where and how to open the WebSocket of a manager. `target` carries the
// connection parameters (the access token among them): it must never be logged.
struct SocketEndpoint {
  bool tls = false;
  std::string host;        // without brackets for IPv6 literals
  std::string port;        // numeric service, "80" or "443" when the URL names none
  std::string hostHeader;  // the Host header: host, plus ":port" when not the default
  std::string target;      // path and query of the upgrade request
};

// From a base URL ("https://host[:port]", schemes http, https, ws, wss), the socket
// path and the connection parameters (an object; each member becomes a
// percent-encoded query item). Host, port and path go into the Host header and the
// request line as they are, so a URL is refused when anything in it could end or split
// them: control characters or spaces anywhere, a host or path character RFC 3986 does
// not allow there, an empty or malformed port, user information. None then, and
// *whyNot (when given) says why, without repeating the URL.
std::optional<SocketEndpoint> socketEndpointForURL(std::string_view url, std::string_view path,
                                                   const nlohmann::json& connectParams,
                                                   std::string* whyNot = nullptr);

}  // namespace kiv::socketio

#endif  // KIV_PLATFORM_SOCKETIO_SOCKET_URL_H_
