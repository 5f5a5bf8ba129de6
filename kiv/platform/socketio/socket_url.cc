/*
 * Turns a base URL, a socket path and connection parameters into the host, port, Host header and
 * request target of a WebSocket upgrade. Characters are checked first, then the scheme, the
 * authority, the host and the port; the first failure leaves through refuse() with a fixed text.
 * The output strings are put together only after these checks, since host and path are copied into
 * them unescaped. The URL's own path, query and fragment are dropped: only the separate path
 * argument reaches the target.
 */
#include "kiv/platform/socketio/socket_url.h"

#include <algorithm>
#include <cctype>

#include "kiv/platform/http/url.h"
#include "kiv/platform/socketio/packet_codec.h"

namespace kiv::socketio {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for the negative values a plain
// char can have.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Plain ASCII ranges, so the locale cannot widen what a host, path or port may hold.
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isAlnum(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
// RFC 3986: what a host name or a path segment may hold, percent-escapes included.
bool isRegNameChar(unsigned char c) {
  return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%' || isSubDelim(c);
}
bool isPathChar(unsigned char c) { return isRegNameChar(c) || c == ':' || c == '@' || c == '/'; }

// Control characters and spaces would end or split the request line or the Host header.
bool hasControlOrSpace(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

// Puts a slash at both ends so that the query can follow directly: "socket.io" becomes
// "/socket.io/". The default replaces an empty path first, because front() and back() need at
// least one character.
std::string normalizedPath(std::string_view path) {
  std::string out(path.empty() ? "/socket.io/" : path);
  if (out.front() != '/') out.insert(out.begin(), '/');
  if (out.back() != '/') out.push_back('/');
  return out;
}

// Lets a check refuse in one return statement. *whyNot is written only here, so after a success it
// keeps whatever the caller had in it.
std::optional<SocketEndpoint> refuse(std::string* whyNot, const char* why) {
  if (whyNot) *whyNot = why;
  return std::nullopt;
}

}  // namespace

std::optional<SocketEndpoint> socketEndpointForURL(std::string_view url, std::string_view path,
                                                   const nlohmann::json& connectParams,
                                                   std::string* whyNot) {
  if (hasControlOrSpace(url)) return refuse(whyNot, "the URL holds a control character or a space");
  // isPathChar leaves out '?' and '#', so the path cannot start a query or fragment ahead of the
  // query appended below.
  if (hasControlOrSpace(path) || !std::all_of(path.begin(), path.end(), isPathChar)) {
    return refuse(whyNot, "the socket path holds a character a path cannot have");
  }
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return refuse(whyNot, "the URL has no scheme");
  std::string scheme = lower(url.substr(0, schemeEnd));
  SocketEndpoint endpoint;
  if (scheme == "https" || scheme == "wss") {
    endpoint.tls = true;
  } else if (scheme != "http" && scheme != "ws") {
    return refuse(whyNot, "the URL's scheme is not http, https, ws or wss");
  }
  std::string_view rest = url.substr(schemeEnd + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    return refuse(whyNot, "the URL carries user information");
  }

  std::string_view host = authority;
  std::optional<std::string_view> port;  // set when a colon introduces one
  // An IPv6 address has colons of its own, so with brackets the port's colon is looked for only
  // after the ']': [::1]:9000 gives ::1 and 9000.
  bool bracketed = !authority.empty() && authority.front() == '[';
  if (bracketed) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return refuse(whyNot, "the URL's IPv6 host has no ']'");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return refuse(whyNot, "the URL's host is followed by other text");
      port = after.substr(1);
    }
    // Checks only which characters occur, not whether they form an address. A zone such as %25eth0
    // fails on its percent sign.
    bool literal = !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
      return std::isxdigit(c) || c == ':' || c == '.';
    });
    if (!literal) return refuse(whyNot, "the URL's IPv6 host is not an address");
  } else {
    // The first colon splits. Thus ::1:80 without brackets has an empty host, and h:1:2 has the
    // port "1:2", which fails the digit check below.
    if (auto colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    if (!std::all_of(host.begin(), host.end(), isRegNameChar)) {
      return refuse(whyNot, "the URL's host holds a character a host name cannot have");
    }
  }
  if (host.empty()) return refuse(whyNot, "the URL has no host");
  if (port && port->empty()) return refuse(whyNot, "the URL's port is empty");
  int portNumber = endpoint.tls ? 443 : 80;
  if (port) {
    // Must come before std::stoi, which would accept a sign and throw on a huge number; after it
    // the value is at most 99999. Leading zeros count towards the length, so 0080 passes and
    // 000080 does not.
    if (port->size() > 5 || !std::all_of(port->begin(), port->end(), isDigit)) {
      return refuse(whyNot, "the URL's port is not a number from 1 to 65535");
    }
    portNumber = std::stoi(std::string(*port));
    if (portNumber < 1 || portNumber > 65535) {
      return refuse(whyNot, "the URL's port is not a number from 1 to 65535");
    }
  }

  endpoint.host = std::string(host);
  // Written from the number and not from the URL's text, so 0080 becomes "80".
  endpoint.port = std::to_string(portNumber);
  endpoint.hostHeader = bracketed ? "[" + endpoint.host + "]" : endpoint.host;
  // The default depends on the scheme: port 80 is left out for http but written for https.
  if (portNumber != (endpoint.tls ? 443 : 80)) endpoint.hostHeader += ":" + endpoint.port;

  endpoint.target = normalizedPath(path) + "?EIO=3&transport=websocket";
  // Anything but an object, null included, adds no parameters. The fixed query items come first,
  // so each parameter can simply begin with '&'.
  if (connectParams.is_object()) {
    for (const auto& [key, value] : connectParams.items()) {
      endpoint.target += '&';
      endpoint.target += percentEncode(key);
      endpoint.target += '=';
      // A string is encoded as it stands, because its JSON text would bring quotation marks along.
      // Other values use their JSON text, so the number 3 becomes n=3.
      endpoint.target +=
          percentEncode(value.is_string() ? value.get_ref<const std::string&>() : dumpJSON(value));
    }
  }
  return endpoint;
}

}  // namespace kiv::socketio
