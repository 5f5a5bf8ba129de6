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
  // The request must fail instead: it sends something (any method but GET and HEAD) and
  // the redirect leads to another origin. Following it there would either carry the body
  // along or turn the request into a GET whose answer is no answer to what was sent.
  bool refused = false;
};

// Whether and how to follow a redirect answer (`status`, with `target` its Location
// resolved against `from`). Followed: 301, 302, 303, 307 and 308 to http or https. 303,
// and 301 or 302 of a POST, become a GET without body (HEAD stays HEAD); 307 and 308 keep
// the method and the body. A GET or HEAD may go to another origin; any other method only
// stays on its own, and a redirect that would take it elsewhere (another host, port or
// scheme) is refused. Not followed (none: the redirect answer is the answer): any other
// status, and a GET or HEAD led from https to anything but https.
std::optional<RedirectStep> redirectStep(const std::string& from, const std::string& method,
                                         bool hasBody, long status, const std::string& target);

}  // namespace kiv::http_internal

#endif  // KIV_PLATFORM_HTTP_INTERNAL_REDIRECT_H_
