#ifndef KIV_PLATFORM_CREDENTIALS_FILE_CREDENTIAL_STORE_H_
#define KIV_PLATFORM_CREDENTIALS_FILE_CREDENTIAL_STORE_H_

#include <mutex>

#include "kiv/platform/credentials/credential_store.h"

namespace kiv {

// Entries in one JSON file that only its owner may read (mode 0600, in a folder of mode
// 0700), for machines without a Secret Service. The file is read back only while it is
// still such a file (readPrivateFile); anything else there counts as no entries. Every change
// rewrites the file atomically under a lock, so concurrent writers, in this process or another,
// lose nothing and a crash leaves the old or the new file, never a torn one.
class FileCredentialStore : public CredentialStore {
 public:
  // Keeps its file in `directory`, made (with its parents) on first write.
  explicit FileCredentialStore(std::string directory);

  // The library's folder in the user's data directory: $XDG_DATA_HOME/kivchat, else
  // ~/.local/share/kivchat.
  static std::string defaultDirectory();
  std::string filePath() const;

  std::optional<Error> store(const std::string& service, const std::string& account,
                             const std::string& secret) override;
  std::optional<std::string> read(const std::string& service, const std::string& account) override;
  std::optional<Error> remove(const std::string& service, const std::string& account) override;
  std::optional<Error> removeAll(const std::string& service) override;

  // Codes of kCredentialErrorDomain errors of this store.
  enum Failure : int64_t { folderUnusable = 1, writeFailed = 2, notEncodable = 3 };

 private:
  template <typename Change>
  std::optional<Error> update(Change change);

  std::string directory_;
  std::mutex mutex_;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_CREDENTIALS_FILE_CREDENTIAL_STORE_H_
