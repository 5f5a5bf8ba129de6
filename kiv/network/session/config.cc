/*
 * Resolves the service's base URL: a non-empty environment override wins, otherwise the built-in
 * address is used.
 */
#include "kiv/network/session/config.h"

#include <cstdlib>

namespace kiv {

std::string KivConfig::endpoint() const {
  const char* override = std::getenv("KIV_API_BASE_URL");
  std::string url = override && *override ? override : kBaseURL;
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace kiv
