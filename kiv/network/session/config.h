#ifndef KIV_NETWORK_SESSION_CONFIG_H_
#define KIV_NETWORK_SESSION_CONFIG_H_

#include <string>

#include "kiv/network/session/network_session_config.h"

namespace kiv {

// The hosted service's base URL. The environment variable KIV_API_BASE_URL
// replaces it (tests and the demo point it at the local development service).
class KivConfig : public KivNetworkSessionConfig {
 public:
  static constexpr const char* kBaseURL = "https://api.kiv.chat";
  // Read on every call, trailing slashes removed.
  std::string endpoint() const override;
};

}  // namespace kiv

#endif  // KIV_NETWORK_SESSION_CONFIG_H_
