#include "kiv/platform/observe/observable.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace kiv {
namespace observe_internal {

struct Entry {
  Entry(std::string k, Observable::Handler h) : key(std::move(k)), handler(std::move(h)) {}
  const std::string key;
  // Never changed after registration, so a running announcement may call it while
  // another thread releases the token.
  const Observable::Handler handler;
  std::atomic<bool> active{true};
};

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<Entry>> entries;
};

}  // namespace observe_internal

using observe_internal::Entry;
using observe_internal::Registry;

ObservationToken::ObservationToken(std::weak_ptr<Registry> registry, std::shared_ptr<Entry> entry)
    : registry_(std::move(registry)), entry_(std::move(entry)) {}

ObservationToken::ObservationToken(ObservationToken&& other) noexcept
    : registry_(std::move(other.registry_)), entry_(std::move(other.entry_)) {}

ObservationToken& ObservationToken::operator=(ObservationToken&& other) noexcept {
  if (this != &other) {
    release();
    registry_ = std::move(other.registry_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void ObservationToken::release() {
  // Taken out first: a handler that releases its token runs inside announceChange,
  // which keeps its own reference to the entry until the call returns.
  std::shared_ptr<Entry> entry = std::move(entry_);
  std::shared_ptr<Registry> registry = registry_.lock();
  registry_.reset();
  if (!entry) return;
  entry->active.store(false);
  if (!registry) return;
  std::lock_guard<std::mutex> lock(registry->mutex);
  auto& entries = registry->entries;
  entries.erase(std::remove(entries.begin(), entries.end(), entry), entries.end());
}

Observable::Observable() : registry_(std::make_shared<Registry>()) {}

Observable::~Observable() = default;

ObservationToken Observable::observe(std::string key, Handler handler) {
  auto entry = std::make_shared<Entry>(std::move(key), std::move(handler));
  {
    std::lock_guard<std::mutex> lock(registry_->mutex);
    registry_->entries.push_back(entry);
  }
  return ObservationToken(registry_, std::move(entry));
}

void Observable::announceChange(std::string_view key) {
  // Handlers run outside the lock: they may observe, release or announce again.
  std::vector<std::shared_ptr<Entry>> matching;
  {
    std::lock_guard<std::mutex> lock(registry_->mutex);
    for (const auto& entry : registry_->entries) {
      if (entry->key == key) matching.push_back(entry);
    }
  }
  for (const auto& entry : matching) {
    // An earlier handler of this announcement may have released a later one.
    if (entry->active.load() && entry->handler) entry->handler();
  }
}

}  // namespace kiv
