/*
 * Makes an RSA authority and a localhost server certificate signed by it, through three chained
 * openssl commands. The extension file is written first because the signing step reads it, and the
 * finished files stay until the object is destroyed.
 */
#include "tests/support/test_certificates.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kiv::testing {

std::unique_ptr<TestCertificates> TestCertificates::make() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kiv-tls-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return nullptr;
  // The constructor is called here by new because make_unique cannot reach a private one.
  std::unique_ptr<TestCertificates> certs(new TestCertificates());
  certs->dir_ = pattern;
  const std::string& d = certs->dir_;
  {
    // The inner block closes the stream, which flushes the text to disk before openssl opens the
    // file.
    std::ofstream ext(d + "/server.ext");
    ext << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
           "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
  }
  // The folder name comes from mkdtemp: no characters the shell would read.
  std::string quiet = " >/dev/null 2>&1";
  // Each command carries its own redirection, since one at the end would silence only the last.
  std::string commands =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=kiv-test-ca"
      " -keyout '" +
      d + "/ca.key' -out '" + d + "/ca.pem'" + quiet +
      " && openssl req -newkey rsa:2048 -nodes -subj /CN=localhost"
      " -keyout '" +
      d + "/server.key' -out '" + d + "/server.csr'" + quiet +
      " && openssl x509 -req -days 2 -in '" + d + "/server.csr' -CA '" + d +
      "/ca.pem'"
      " -CAkey '" +
      d + "/ca.key' -CAcreateserial -extfile '" + d +
      "/server.ext'"
      " -out '" +
      d + "/server.pem'" + quiet;
  // Returning null destroys certs, and its destructor deletes the partly filled folder.
  if (std::system(commands.c_str()) != 0) return nullptr;
  return certs;
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

}  // namespace kiv::testing
