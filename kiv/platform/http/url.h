#ifndef KIV_PLATFORM_HTTP_URL_H_
#define KIV_PLATFORM_HTTP_URL_H_

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv {

// Resolves `reference` against the absolute URL `base` as RFC 3986 says: a reference that
// begins with "/" replaces the base's path and keeps its own query. None when either
// cannot be read as a URL.
std::optional<std::string> resolveURL(const std::string& base, const std::string& reference);

// Percent-encodes everything but the unreserved characters of RFC 3986.
std::string percentEncode(std::string_view text);

// An endpoint path built from ids: "/" + each segment percent-encoded as one segment (a
// "/", "?" or "%" inside an id stays inside it), then "?" and the query items, each name
// and value percent-encoded. None when a segment is empty, "." or "..", which no id is.
// For example endpointPath({"api", "v1", "messages", id, "images"}, {{"size", "small"}}).
std::optional<std::string> endpointPath(
    std::initializer_list<std::string_view> segments,
    const std::vector<std::pair<std::string, std::string>>& query = {});

// The URL of an endpoint on the service: the base URL's text followed by `endpoint`. The
// request carries the user's token, so it must stay on the base URL's origin and under
// its path: none when `endpoint` is not a plain absolute path (a scheme, a leading "//",
// no leading "/"), has a "." or ".." segment (percent-encoded too), holds a control
// character, a space, a backslash or a "#", or when `base` is no http(s) URL with a host
// and without user information, query or fragment.
std::optional<std::string> serviceURL(const std::string& base, std::string_view endpoint);

// Scheme, host and port of an http(s) URL, lower-cased and with the default port made
// explicit ("https://h.example:443"); none for anything else.
std::optional<std::string> urlOrigin(const std::string& url);

}  // namespace kiv

#endif  // KIV_PLATFORM_HTTP_URL_H_
