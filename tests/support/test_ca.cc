/*
 * Has openssl make a certificate authority, then a server key with a signing request, then the
 * server certificate signed by that authority. The steps depend on each other in this order, and
 * the paths handed out by the class are the files they leave in the folder.
 */
#include "tests/support/test_ca.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kiv::testing {

std::unique_ptr<TestCA> TestCA::make() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kiv-ca-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return nullptr;
  // From here the object owns the folder, so a failed command below also removes it.
  std::unique_ptr<TestCA> ca(new TestCA());
  ca->directory_ = pattern;

  std::ofstream(pattern + "/server.ext") << "basicConstraints=CA:FALSE\n"
                                            "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                            "extendedKeyUsage=serverAuth\n"
                                            "subjectAltName=DNS:localhost\n";
  // P-256 keys: quick to make, and every TLS stack takes them.
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // The cd and umask act in the shell that system starts, not in the test process; umask 077 keeps
  // the keys to their owner.
  const std::string commands =
      "cd '" + pattern +
      "' && umask 077 && "
      "openssl req -x509 " +
      key +
      " -keyout ca.key -out ca.pem -days 2 -subj '/CN=kiv test CA' && "
      "openssl req " +
      key +
      " -keyout server.key -out server.csr -subj '/CN=localhost' && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
      "-extfile server.ext -out server.pem";
  // The parentheses make the redirection cover the whole chain, and && passes on the first
  // failure.
  std::string command = "(" + commands + ") >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return nullptr;
  return ca;
}

TestCA::~TestCA() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

}  // namespace kiv::testing
