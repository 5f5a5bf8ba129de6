#ifndef KIV_PLATFORM_HTTP_URL_H_
#define KIV_PLATFORM_HTTP_URL_H_

#include <optional>
#include <string>

namespace kiv {

// Resolves `reference` against the absolute URL `base` as RFC 3986 says: a reference that
// begins with "/" replaces the base's path and keeps its own query. None when either
// cannot be read as a URL.
std::optional<std::string> resolveURL(const std::string& base, const std::string& reference);

}  // namespace kiv

#endif  // KIV_PLATFORM_HTTP_URL_H_
