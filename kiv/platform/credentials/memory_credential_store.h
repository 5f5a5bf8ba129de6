/*
 * Declares a credential store whose entries live and die with the object, so a new instance starts
 * empty.
 */
#ifndef KIV_PLATFORM_CREDENTIALS_MEMORY_CREDENTIAL_STORE_H_
#define KIV_PLATFORM_CREDENTIALS_MEMORY_CREDENTIAL_STORE_H_

#include <map>
#include <mutex>
#include <utility>

#include "kiv/platform/credentials/credential_store.h"

namespace kiv {

// Entries in memory only: the double for tests.
class MemoryCredentialStore : public CredentialStore {
 public:
  std::optional<Error> store(const std::string& service, const std::string& account,
                             const std::string& secret) override;
  std::optional<std::string> read(const std::string& service, const std::string& account) override;
  std::optional<Error> remove(const std::string& service, const std::string& account) override;
  std::optional<Error> removeAll(const std::string& service) override;

 private:
  // Guards entries_; read takes it too, since a lookup must not overlap a change to the map.
  std::mutex mutex_;
  // The key is (service, account), so one account name under two services gives two entries.
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_CREDENTIALS_MEMORY_CREDENTIAL_STORE_H_
