#include "kiv/platform/cache/object_cache.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "kiv/platform/cache/internal/disk_tier.h"
#include "kiv/platform/cache/internal/memory_lru.h"

namespace kiv {
namespace {

std::vector<const CacheType*> knownTypes(std::vector<const CacheType*> extra) {
  std::vector<const CacheType*> types{&cacheTypeOf<std::vector<uint8_t>>()};
  for (const CacheType* type : extra) {
    if (!type) continue;
    const bool known = std::any_of(types.begin(), types.end(),
                                   [&](const CacheType* t) { return t->tag == type->tag; });
    if (!known) types.push_back(type);
  }
  return types;
}

}  // namespace

// Lock order: disk, then memory. Every disk operation, and every memory change that
// follows one, runs under the disk lock, so a look-up that read a file before a removal
// cannot put its object back into memory after it.
struct ObjectCache::State {
  State(std::string n, std::filesystem::path f, Options options)
      : name(std::move(n)),
        folder(std::move(f)),
        now(options.now ? std::move(options.now) : [] { return SystemClock::now(); }),
        queue("com.kiv.cache." + name),
        disk(folder, knownTypes(std::move(options.types)), options.diskSizeLimit),
        memory(options.memoryCountLimit, options.memoryCostLimit) {}

  // The moment at or before which stored entries have expired, if entries expire.
  std::optional<SystemClock::time_point> expiredBy() const {
    const auto limit = ageLimitSeconds.load();
    if (limit <= 0) return std::nullopt;
    return now() - std::chrono::seconds(limit);
  }

  CacheObject lookup(const std::string& key) {
    const auto cutoff = expiredBy();
    {
      std::lock_guard<std::mutex> lock(memoryMutex);
      if (auto entry = memory.get(key)) {
        if (!cutoff || entry->storedAt > *cutoff) return entry->object;
        memory.remove(key);
      }
    }
    std::lock_guard<std::mutex> diskLock(diskMutex);
    auto hit = disk.read(key, cutoff);
    if (!hit) return {};
    std::lock_guard<std::mutex> lock(memoryMutex);
    memory.put(key, {hit->object, hit->storedAt});
    return hit->object;
  }

  // Removes expired, damaged and unknown files, and counts the others towards the size
  // limit.
  void sweepFiles() {
    std::vector<std::string> names;
    {
      std::lock_guard<std::mutex> lock(diskMutex);
      names = disk.fileNames();
    }
    // File by file, so that stores made meanwhile wait for one file at most.
    for (const auto& name : names) {
      const auto cutoff = expiredBy();
      std::lock_guard<std::mutex> lock(diskMutex);
      disk.sweepFile(name, cutoff);
    }
  }

  const std::string name;
  const std::filesystem::path folder;
  const std::function<SystemClock::time_point()> now;
  DispatchQueue queue;
  std::atomic<int64_t> ageLimitSeconds{0};

  std::mutex diskMutex;
  cache_internal::DiskTier disk;
  std::mutex memoryMutex;
  cache_internal::MemoryLru memory;
};

ObjectCache::ObjectCache(std::string name, std::filesystem::path folder)
    : ObjectCache(std::move(name), std::move(folder), Options{}) {}

ObjectCache::ObjectCache(std::string name, std::filesystem::path folder, Options options)
    : state_(std::make_shared<State>(std::move(name), std::move(folder), std::move(options))) {
  state_->queue.async([state = state_] { state->sweepFiles(); });
}

ObjectCache::~ObjectCache() = default;

const std::string& ObjectCache::name() const { return state_->name; }

const std::filesystem::path& ObjectCache::folder() const { return state_->folder; }

DispatchQueue& ObjectCache::queue() const { return state_->queue; }

void ObjectCache::setDiskAgeLimit(std::chrono::seconds limit) {
  state_->ageLimitSeconds.store(std::max<int64_t>(0, limit.count()));
  if (limit.count() > 0) state_->queue.async([state = state_] { state->sweepFiles(); });
}

std::chrono::seconds ObjectCache::diskAgeLimit() const {
  return std::chrono::seconds(state_->ageLimitSeconds.load());
}

void ObjectCache::objectForKey(std::string key, Block block) {
  // The queued task keeps the state alive, so a cache released meanwhile still answers.
  state_->queue.async([state = state_, key = std::move(key), block = std::move(block)] {
    CacheObject object = state->lookup(key);
    if (block) block(std::move(object));
  });
}

void ObjectCache::setObject(const CacheObject& object, const std::string& key) {
  if (!object) return;
  State& s = *state_;
  const auto storedAt = s.now();
  std::lock_guard<std::mutex> diskLock(s.diskMutex);
  // A failed write must not leave the key's previous file to be served later.
  if (!s.disk.write(key, object, storedAt)) s.disk.remove(key);
  std::lock_guard<std::mutex> lock(s.memoryMutex);
  s.memory.put(key, {object, storedAt});
}

std::uint64_t ObjectCache::diskSize() const {
  std::lock_guard<std::mutex> lock(state_->diskMutex);
  return state_->disk.knownSize();
}

void ObjectCache::removeAllObjects() {
  State& s = *state_;
  std::lock_guard<std::mutex> diskLock(s.diskMutex);
  {
    std::lock_guard<std::mutex> lock(s.memoryMutex);
    s.memory.clear();
  }
  s.disk.removeAll();
}

}  // namespace kiv
