#include "kiv/platform/socketio/socket_url.h"

#include <algorithm>
#include <cctype>

#include "kiv/platform/socketio/packet_codec.h"

namespace kiv::socketio {

std::string percentEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool isPort(std::string_view s) {
  return !s.empty() && s.size() <= 5 &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }) &&
         std::stoi(std::string(s)) > 0 && std::stoi(std::string(s)) <= 65535;
}

std::string normalizedPath(std::string_view path) {
  std::string out(path.empty() ? "/socket.io/" : path);
  if (out.front() != '/') out.insert(out.begin(), '/');
  if (out.back() != '/') out.push_back('/');
  return out;
}

}  // namespace

std::optional<SocketEndpoint> socketEndpointForURL(std::string_view url, std::string_view path,
                                                   const nlohmann::json& connectParams) {
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  std::string scheme = lower(url.substr(0, schemeEnd));
  SocketEndpoint endpoint;
  if (scheme == "https" || scheme == "wss") {
    endpoint.tls = true;
  } else if (scheme != "http" && scheme != "ws") {
    return std::nullopt;
  }
  std::string_view rest = url.substr(schemeEnd + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || (!port.empty() && !isPort(port))) return std::nullopt;
  if (authority.find(':') != std::string_view::npos && port.empty() && authority.front() != '[') {
    return std::nullopt;  // "host:" with nothing after the colon
  }

  endpoint.host = std::string(host);
  std::string defaultPort = endpoint.tls ? "443" : "80";
  endpoint.port = port.empty() ? defaultPort : std::string(port);
  endpoint.hostHeader = authority.front() == '[' ? "[" + endpoint.host + "]" : endpoint.host;
  if (endpoint.port != defaultPort) endpoint.hostHeader += ":" + endpoint.port;

  endpoint.target = normalizedPath(path) + "?EIO=3&transport=websocket";
  if (connectParams.is_object()) {
    for (const auto& [key, value] : connectParams.items()) {
      endpoint.target += '&';
      endpoint.target += percentEncode(key);
      endpoint.target += '=';
      endpoint.target +=
          percentEncode(value.is_string() ? value.get_ref<const std::string&>() : dumpJSON(value));
    }
  }
  return endpoint;
}

}  // namespace kiv::socketio
