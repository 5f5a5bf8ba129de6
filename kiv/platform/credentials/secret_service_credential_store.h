#ifndef KIV_PLATFORM_CREDENTIALS_SECRET_SERVICE_CREDENTIAL_STORE_H_
#define KIV_PLATFORM_CREDENTIALS_SECRET_SERVICE_CREDENTIAL_STORE_H_

#include "kiv/platform/credentials/credential_store.h"

namespace kiv {

// Entries in the desktop's Secret Service (the login keyring), through libsecret. Calls
// are synchronous D-Bus round trips.
class SecretServiceCredentialStore : public CredentialStore {
 public:
  // Whether a Secret Service answers on the session bus with an unlocked default
  // collection, so that entries can be stored without a prompt.
  static bool isAvailable();

  std::optional<Error> store(const std::string& service, const std::string& account,
                             const std::string& secret) override;
  std::optional<std::string> read(const std::string& service, const std::string& account) override;
  std::optional<Error> remove(const std::string& service, const std::string& account) override;
  std::optional<Error> removeAll(const std::string& service) override;

  // Code of kCredentialErrorDomain errors of this store; the user information carries the
  // service's own error code.
  static constexpr int64_t kSecretServiceFailed = 10;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_CREDENTIALS_SECRET_SERVICE_CREDENTIAL_STORE_H_
