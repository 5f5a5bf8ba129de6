#ifndef KIV_PLATFORM_HTTP_INTERNAL_REDIRECT_H_
#define KIV_PLATFORM_HTTP_INTERNAL_REDIRECT_H_

#include <optional>
#include <string>

namespace kiv::http_internal {

// The request a redirect answer leads to.
struct RedirectStep {
  std::string url;
  std::string method;
  bool keepsBody = false;
  // The target is another origin: credentials (Authorization, x-api-key, cookies) stay
  // behind.
  bool crossesOrigin = false;
};

// Whether and how to follow a redirect answer (`status`, with `target` its Location
// resolved against `from`). Followed: 301, 302, 303, 307 and 308 to http or https. 303,
// and 301 or 302 of a POST, become a GET without body (HEAD stays HEAD); 307 and 308 keep
// the method and the body. Not followed (none: the redirect answer is the answer): any
// other status, a step from https to anything but https, and a step to another origin
// that would carry the body there.
std::optional<RedirectStep> redirectStep(const std::string& from, const std::string& method,
                                         bool hasBody, long status, const std::string& target);

}  // namespace kiv::http_internal

#endif  // KIV_PLATFORM_HTTP_INTERNAL_REDIRECT_H_
