#ifndef KIV_TESTS_SUPPORT_TEST_CA_H_
#define KIV_TESTS_SUPPORT_TEST_CA_H_

#include <memory>
#include <string>

#include "tests/support/dev_service.h"

namespace kiv::testing {

// A throw-away certificate authority and a server certificate for "localhost" (no IP
// address names) that it signed, made with the openssl command in a fresh temporary
// folder that goes away with this object. Nothing of it is ever kept in the repository.
class TestCA {
 public:
  // None when openssl is missing or fails.
  static std::unique_ptr<TestCA> make();
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  const std::string& directory() const { return directory_; }
  std::string caCertPath() const { return directory_ + "/ca.pem"; }
  std::string serverCertPath() const { return directory_ + "/server.pem"; }
  std::string serverKeyPath() const { return directory_ + "/server.key"; }
  // Service options that serve the API port over TLS with the server certificate.
  DevService::Options serviceOptions() const { return {serverCertPath(), serverKeyPath()}; }

 private:
  TestCA() = default;
  std::string directory_;
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_TEST_CA_H_
