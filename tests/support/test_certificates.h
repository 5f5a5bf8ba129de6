#ifndef KIV_TESTS_SUPPORT_TEST_CERTIFICATES_H_
#define KIV_TESTS_SUPPORT_TEST_CERTIFICATES_H_

#include <memory>
#include <string>

namespace kiv::testing {

// A certificate authority and a server certificate for "localhost" signed by it,
// made with openssl into a new temporary folder, removed again on destruction.
// Nothing of it is ever committed.
class TestCertificates {
 public:
  static std::unique_ptr<TestCertificates> make();
  ~TestCertificates();

  std::string caFile() const { return dir_ + "/ca.pem"; }
  std::string certFile() const { return dir_ + "/server.pem"; }
  std::string keyFile() const { return dir_ + "/server.key"; }

 private:
  std::string dir_;
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_TEST_CERTIFICATES_H_
