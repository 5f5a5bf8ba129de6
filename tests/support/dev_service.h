#ifndef KIV_TESTS_SUPPORT_DEV_SERVICE_H_
#define KIV_TESTS_SUPPORT_DEV_SERVICE_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace kiv::testing {

// Starts the local development service (tests/service) on loopback for one test
// binary or test, and talks to its control interface. The service exits when this
// object is destroyed or the test process dies.
class DevService {
 public:
  struct Options {
    std::string tlsCert;  // PEM files: serve the API port over TLS
    std::string tlsKey;
    int pingIntervalMs = 0;  // 0: the service's defaults
    int pingTimeoutMs = 0;
    int deflateThreshold = 0;  // frames below this many bytes go uncompressed; 0: every one
  };

  static std::unique_ptr<DevService> start(const Options& options);
  static std::unique_ptr<DevService> start() { return start(Options{}); }
  // For suites that cannot run without the service: a service that does not start
  // ends the test program loudly, instead of its tests being reported as skipped.
  static std::unique_ptr<DevService> startOrAbort(const Options& options);
  static std::unique_ptr<DevService> startOrAbort() { return startOrAbort(Options{}); }
  ~DevService();

  int apiPort() const { return apiPort_; }
  int controlPort() const { return controlPort_; }
  // "http://127.0.0.1:<port>", or "https://localhost:<port>" when TLS is on.
  std::string apiBaseURL() const;

  // A request to the control interface; answers the parsed JSON body (null on failure).
  nlohmann::json control(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nlohmann::json::object());
  nlohmann::json post(const std::string& path,
                      const nlohmann::json& body = nlohmann::json::object()) {
    return control("POST", path, body);
  }
  nlohmann::json get(const std::string& path) { return control("GET", path); }

  void reset() { post("/control/reset"); }
  // Issues a token for the user, as registration would; answers the access token.
  std::string mintToken(const std::string& userId);

  // The source tree, from KIV_SOURCE_DIR (CTest sets it) or the build's own setting.
  static std::string sourceDir();

 private:
  DevService() = default;
  int pid_ = -1;
  int stdinFd_ = -1;
  int apiPort_ = 0;
  int controlPort_ = 0;
  bool tls_ = false;
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_DEV_SERVICE_H_
