#ifndef KIV_PLATFORM_CACHE_OBJECT_CACHE_H_
#define KIV_PLATFORM_CACHE_OBJECT_CACHE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kiv/platform/cache/cache_object.h"
#include "kiv/platform/dispatch/dispatch_queue.h"

namespace kiv {

// A named cache of immutable objects: a bounded memory tier of shared objects, least
// recently used first out, over a disk tier that keeps each entry's encoded form in
// its own file, within a total size (the entries stored longest ago go first). Keys are
// any strings; they never become file names. One key holds one object of any known type;
// a look-up returns whatever is stored. Files of an earlier run that hold a type the
// cache does not know, or that are damaged, are removed by a sweep in the background
// when the cache is made.
//
// Thread-safe. Stores and removals are synchronous: when they return, every later
// look-up sees them. Look-ups answer on the cache's own serial queue.
class ObjectCache {
 public:
  using SystemClock = std::chrono::system_clock;
  using Block = std::function<void(CacheObject object)>;

  struct Options {
    std::size_t memoryCountLimit = 256;
    std::size_t memoryCostLimit = std::size_t{64} << 20;
    // The most the disk files take together, in bytes; 0 for no limit. An object whose
    // file alone would be larger is kept in memory only.
    std::uint64_t diskSizeLimit = std::uint64_t{512} << 20;
    // Types beyond bytes, which every cache knows. A disk entry of a type the cache
    // does not know reads as a miss.
    std::vector<const CacheType*> types;
    // The clock that stamps and ages entries; the system clock when empty.
    std::function<SystemClock::time_point()> now;
  };

  // `folder` belongs to this cache: it is made (mode 0700) when missing, and
  // removeAllObjects() empties it of the cache's files.
  ObjectCache(std::string name, std::filesystem::path folder);
  ObjectCache(std::string name, std::filesystem::path folder, Options options);
  ~ObjectCache();
  ObjectCache(const ObjectCache&) = delete;
  ObjectCache& operator=(const ObjectCache&) = delete;

  const std::string& name() const;
  const std::filesystem::path& folder() const;
  // The serial queue on which look-ups answer.
  DispatchQueue& queue() const;

  // The longest an entry lives, in either tier; zero (the default) keeps entries until
  // they are removed. Setting it also removes, in the background, the expired files
  // that no look-up will come to.
  void setDiskAgeLimit(std::chrono::seconds limit);
  std::chrono::seconds diskAgeLimit() const;

  // Looks in memory, then on disk (an entry found there comes back into memory), and
  // calls `block` on queue() with the object, or an empty one on a miss. Expired and
  // unreadable entries are misses, and are removed.
  void objectForKey(std::string key, Block block);

  // Stores `object` in memory and on disk, replacing what the key held. An empty object
  // stores nothing.
  void setObject(const CacheObject& object, const std::string& key);
  template <class T>
  void setObject(std::shared_ptr<const T> object, const std::string& key) {
    setObject(CacheObject::make<T>(std::move(object)), key);
  }

  // Removes every entry from memory and disk.
  void removeAllObjects();

  // The bytes of the disk files the cache knows of (all of them once its sweep is done).
  std::uint64_t diskSize() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_CACHE_OBJECT_CACHE_H_
