#ifndef KIV_NETWORK_SESSION_NETWORK_SESSION_CONFIG_H_
#define KIV_NETWORK_SESSION_NETWORK_SESSION_CONFIG_H_

#include <string>

namespace kiv {

// The source of the service's API base URL, used for the socket and every HTTP request.
class KivNetworkSessionConfig {
 public:
  virtual ~KivNetworkSessionConfig() = default;
  // An https URL with a host and no path and no trailing slash, so that resolving an
  // endpoint against it and appending an endpoint to its text give the same URL.
  virtual std::string endpoint() const = 0;
};

}  // namespace kiv

#endif  // KIV_NETWORK_SESSION_NETWORK_SESSION_CONFIG_H_
