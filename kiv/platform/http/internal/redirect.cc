/*
 * Decides from the status, the method, the body flag and the two origins whether a redirect is
 * followed, refused or left as the answer; it sends nothing itself.
 */
#include "kiv/platform/http/internal/redirect.h"

#include "kiv/platform/http/url.h"

namespace kiv::http_internal {

std::optional<RedirectStep> redirectStep(const std::string& from, const std::string& method,
                                         bool hasBody, long status, const std::string& target) {
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
    return std::nullopt;
  }
  auto fromOrigin = urlOrigin(from);
  auto toOrigin = urlOrigin(target);
  if (target.empty() || !fromOrigin || !toOrigin) return std::nullopt;
  const bool crossesOrigin = *fromOrigin != *toOrigin;
  const bool sends = hasBody || (method != "GET" && method != "HEAD");
  if (sends && crossesOrigin) {
    RedirectStep refused;
    refused.refused = true;
    return refused;
  }
  // Comes after the refusal on purpose: a POST from https to http has already been refused, so
  // only a GET or HEAD without body can end here with none.
  if (fromOrigin->starts_with("https:") && !toOrigin->starts_with("https:")) return std::nullopt;

  RedirectStep step{target, method, hasBody, crossesOrigin};
  if ((status == 303 && method != "HEAD") ||
      ((status == 301 || status == 302) && method == "POST")) {
    step.method = "GET";
    step.keepsBody = false;
  }
  return step;
}

}  // namespace kiv::http_internal
