/*
 * Builds and checks request URLs, leaving the parsing to libcurl's URL API and adding stricter
 * rules of its own. endpointPath turns ids into an encoded path, and serviceURL joins such a path
 * to a base after checking both, then compares the origins of base and result. resolveURL follows
 * a reference wherever it leads, another host included, so it gives no such guarantee. Failures
 * come back as an empty optional, and no state is kept between calls.
 */
#include "kiv/platform/http/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace kiv {

namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// A part of a parsed URL; none when the URL has no such part.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  // libcurl allocates the text it returns, so it is copied into a string and released with
  // curl_free.
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

UrlHandle parsed(const std::string& text) {
  UrlHandle url(curl_url());
  // Without flags libcurl refuses text that has no scheme, so "/relative" gives an empty handle,
  // as a failed allocation does.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  return url;
}

std::string lower(std::string s) {
  // The unsigned parameter matters: std::tolower is undefined for a negative char other than EOF.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A path segment as a server that decodes percent-escapes first would see it.
std::string decoded(std::string_view segment) {
  std::string out;
  for (size_t i = 0; i < segment.size(); ++i) {
    // Both digits must lie inside the segment, so a trailing "%2" is kept as it is. "%2e" gives 2
    // * 16 + 14 = 46, a dot. Decoding runs once: "%252e" becomes "%2e", which is no dot segment.
    if (segment[i] == '%' && i + 2 < segment.size() && hexValue(segment[i + 1]) >= 0 &&
        hexValue(segment[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(segment[i + 1]) * 16 + hexValue(segment[i + 2])));
      i += 2;
    } else {
      out.push_back(segment[i]);
    }
  }
  return out;
}

bool isDotSegment(std::string_view segment) {
  std::string plain = decoded(segment);
  return plain == "." || plain == "..";
}

// An absolute path (and query) that cannot name another host or climb out of the base.
bool isPlainAbsolutePath(std::string_view endpoint) {
  // The endpoint is appended to the base's text, so without the leading slash "@other/x" would
  // turn the base's host into user information, and ":8443/x" would change the port.
  if (endpoint.empty() || endpoint.front() != '/' || endpoint.starts_with("//")) return false;
  for (unsigned char c : endpoint) {
    // Bytes from 0x80 up pass; as signed chars they would be negative and fall under the first
    // test.
    if (c <= 0x20 || c == 0x7f || c == '\\' || c == '#') return false;
  }
  // Dots in the query do not climb, so the segment check stops at the "?".
  std::string_view path = endpoint.substr(0, endpoint.find('?'));
  size_t start = 1;
  // For "/api/.." the segments are [1,4) and [5,7), and the second is refused. The equal sign lets
  // an empty last segment be visited too.
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    if (isDotSegment(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> resolveURL(const std::string& base, const std::string& reference) {
  UrlHandle url = parsed(base);
  // A handle that holds a URL resolves a relative one set after it against it.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return part(url.get(), CURLUPART_URL);
}

std::string percentEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high half of the byte comes first: 0xC3 becomes "%C3".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> endpointPath(
    std::initializer_list<std::string_view> segments,
    const std::vector<std::pair<std::string, std::string>>& query) {
  std::string path;
  for (std::string_view segment : segments) {
    // percentEncode leaves dots alone, so these segments would reach the path unchanged if they
    // were not refused here.
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    path += '/';
    path += percentEncode(segment);
  }
  if (path.empty()) path.push_back('/');
  char separator = '?';
  for (const auto& [name, value] : query) {
    path += separator;
    path += percentEncode(name);
    path += '=';
    path += percentEncode(value);
    separator = '&';
  }
  return path;
}

std::optional<std::string> urlOrigin(const std::string& text) {
  UrlHandle url = parsed(text);
  if (!url) return std::nullopt;
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  // The flag supplies 443 or 80 when the URL names no port, so that an implicit and an explicit
  // default port compare equal.
  auto port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty() || !port) return std::nullopt;
  std::string s = lower(*scheme);
  if (s != "http" && s != "https") return std::nullopt;
  return s + "://" + lower(*host) + ":" + *port;
}

std::optional<std::string> serviceURL(const std::string& base, std::string_view endpoint) {
  if (!isPlainAbsolutePath(endpoint)) return std::nullopt;
  UrlHandle url = parsed(base);
  if (!url || !urlOrigin(base) || part(url.get(), CURLUPART_USER) ||
      part(url.get(), CURLUPART_PASSWORD) || part(url.get(), CURLUPART_QUERY) ||
      part(url.get(), CURLUPART_FRAGMENT)) {
    return std::nullopt;
  }
  std::string joined = base;
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
  joined += endpoint;
  // What the transfer will read must name the base's origin still.
  if (urlOrigin(joined) != urlOrigin(base)) return std::nullopt;
  return joined;
}

}  // namespace kiv
