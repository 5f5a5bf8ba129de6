#ifndef KIV_PLATFORM_CACHE_INTERNAL_DISK_TIER_H_
#define KIV_PLATFORM_CACHE_INTERNAL_DISK_TIER_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kiv/platform/cache/cache_object.h"

namespace kiv::cache_internal {

// The disk tier: one file per key in one folder (mode 0700), named by the SHA-256 of
// the key so that no key, whatever it holds, becomes part of a path. Files are made
// with mode 0600 under a temporary name and renamed into place, so a reader sees a
// whole file or none. Not thread-safe; the cache locks it.
//
// The files together stay within a size limit: a write that takes them past it removes
// the entries stored longest ago first, and an entry larger than the limit is not
// written. The tier learns of the files it did not write itself (those of an earlier
// run) by sweepFile(), file by file.
class DiskTier {
 public:
  using SystemTime = std::chrono::system_clock::time_point;

  // sizeLimit 0: no limit.
  DiskTier(std::filesystem::path folder, std::vector<const CacheType*> types,
           std::uint64_t sizeLimit = 0);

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
  // Looks at the named file: removes it when it is a damaged entry, one of a type this
  // tier does not know (such as one of a format no longer used), or one stored at or
  // before `cutoff`, or a temporary file of an interrupted write last changed by then;
  // otherwise counts it towards the size limit, removing the oldest entries when they
  // pass it.
  void sweepFile(const std::string& name, std::optional<SystemTime> cutoff);

  std::filesystem::path pathForKey(const std::string& key) const;
  const std::filesystem::path& folder() const { return folder_; }
  // The bytes of the entries this tier knows of.
  std::uint64_t knownSize() const { return knownSize_; }

 private:
  struct Known {
    std::uint64_t size;
    SystemTime storedAt;
  };
  bool ensureFolder();
  const CacheType* typeForTag(std::string_view tag) const;
  void note(const std::string& name, std::uint64_t size, SystemTime storedAt);
  void forget(const std::string& name);
  void unlinkEntry(const std::string& name);
  void keepWithinLimit();

  std::filesystem::path folder_;
  std::vector<const CacheType*> types_;
  std::uint64_t sizeLimit_;
  std::map<std::string, Known> known_;
  std::set<std::pair<SystemTime, std::string>> byAge_;
  std::uint64_t knownSize_ = 0;
};

}  // namespace kiv::cache_internal

#endif  // KIV_PLATFORM_CACHE_INTERNAL_DISK_TIER_H_
