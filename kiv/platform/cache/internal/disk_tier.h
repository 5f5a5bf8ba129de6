#ifndef KIV_PLATFORM_CACHE_INTERNAL_DISK_TIER_H_
#define KIV_PLATFORM_CACHE_INTERNAL_DISK_TIER_H_

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kiv/platform/cache/cache_object.h"

namespace kiv::cache_internal {

// The disk tier: one file per key in one folder (mode 0700), named by the SHA-256 of
// the key so that no key, whatever it holds, becomes part of a path. Files are made
// with mode 0600 under a temporary name and renamed into place, so a reader sees a
// whole file or none. Not thread-safe; the cache locks it.
class DiskTier {
 public:
  using SystemTime = std::chrono::system_clock::time_point;

  DiskTier(std::filesystem::path folder, std::vector<const CacheType*> types);

  struct Hit {
    CacheObject object;
    SystemTime storedAt;
  };
  // None when there is no readable entry. A damaged file, one of a type this cache does
  // not know, and one stored at or before `expiredBy` are removed.
  std::optional<Hit> read(const std::string& key, std::optional<SystemTime> expiredBy);
  bool write(const std::string& key, const CacheObject& object, SystemTime storedAt);
  void remove(const std::string& key);
  // Removes this tier's files only; anything else in the folder stays.
  void removeAll();
  // The names of this tier's files, for a clean-up that goes file by file.
  std::vector<std::string> fileNames() const;
  // Removes the named file when it is an entry stored at or before `cutoff` or a
  // damaged one, or a temporary file of an interrupted write last changed by then.
  void removeFileIfStoredBefore(const std::string& name, SystemTime cutoff);

  std::filesystem::path pathForKey(const std::string& key) const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  bool ensureFolder();
  const CacheType* typeForTag(std::string_view tag) const;

  std::filesystem::path folder_;
  std::vector<const CacheType*> types_;
};

}  // namespace kiv::cache_internal

#endif  // KIV_PLATFORM_CACHE_INTERNAL_DISK_TIER_H_
