/*
 * Holds secrets in a map keyed by service and account, where each method locks the mutex for its
 * whole body, so calls from several threads take turns.
 */
#include "kiv/platform/credentials/memory_credential_store.h"

#include <iterator>

namespace kiv {

std::optional<Error> MemoryCredentialStore::store(const std::string& service,
                                                  const std::string& account,
                                                  const std::string& secret) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Overwrites the secret of a pair already there, so storing twice leaves one entry.
  entries_[{service, account}] = secret;
  return std::nullopt;
}

std::optional<std::string> MemoryCredentialStore::read(const std::string& service,
                                                       const std::string& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<Error> MemoryCredentialStore::remove(const std::string& service,
                                                   const std::string& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Erasing an absent pair does nothing and still counts as success.
  entries_.erase({service, account});
  return std::nullopt;
}

std::optional<Error> MemoryCredentialStore::removeAll(const std::string& service) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Compares only the service half of the key, so its entries go whatever their account.
  std::erase_if(entries_, [&](const auto& entry) { return entry.first.first == service; });
  return std::nullopt;
}

}  // namespace kiv
