#ifndef KIV_PLATFORM_CREDENTIALS_CREDENTIAL_STORE_H_
#define KIV_PLATFORM_CREDENTIALS_CREDENTIAL_STORE_H_

#include <memory>
#include <optional>
#include <string>

#include "kiv/platform/error/error.h"

namespace kiv {

// The domain of credential storage failures; the code says which step failed.
inline constexpr const char* kCredentialErrorDomain = "KivCredentialStore";

// Protected storage of secrets (tokens), one entry per (service, account). A caller keeps
// the entries of one API key under one service name, so that removeAll(service) deletes
// them together. Secrets are never logged and never appear in error values.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Stores or replaces the entry.
  virtual std::optional<Error> store(const std::string& service, const std::string& account,
                                     const std::string& secret) = 0;
  // The entry's secret; none when there is none or it cannot be read.
  virtual std::optional<std::string> read(const std::string& service,
                                          const std::string& account) = 0;
  // Deletes the entry; deleting an entry that does not exist succeeds.
  virtual std::optional<Error> remove(const std::string& service, const std::string& account) = 0;
  // Deletes every entry of the service.
  virtual std::optional<Error> removeAll(const std::string& service) = 0;
};

// The Secret Service when one answers on the session bus and its default collection is
// unlocked, else the owner-only file in the user's data directory.
std::shared_ptr<CredentialStore> makeCredentialStore();

}  // namespace kiv

#endif  // KIV_PLATFORM_CREDENTIALS_CREDENTIAL_STORE_H_
