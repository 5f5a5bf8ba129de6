/*
 * Chooses the credential backend anew on each call, building the Secret Service store only after
 * its availability check and the file store otherwise.
 */
#include "kiv/platform/credentials/credential_store.h"

#include "kiv/platform/credentials/file_credential_store.h"
#include "kiv/platform/credentials/secret_service_credential_store.h"

namespace kiv {

std::shared_ptr<CredentialStore> makeCredentialStore() {
  if (SecretServiceCredentialStore::isAvailable()) {
    return std::make_shared<SecretServiceCredentialStore>();
  }
  return std::make_shared<FileCredentialStore>(FileCredentialStore::defaultDirectory());
}

}  // namespace kiv
