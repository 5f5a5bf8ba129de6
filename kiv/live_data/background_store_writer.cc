#include "kiv/live_data/background_store_writer.h"

#include <filesystem>
#include <map>

#include "kiv/kiv_queue.h"
#include "kiv/platform/dispatch/main_queue.h"

namespace kiv {

std::shared_ptr<KivBackgroundStoreWriter> KivBackgroundStoreWriter::forConfiguration(
    const StoreConfiguration& configuration) {
  static std::mutex mutex;
  static auto* writers = new std::map<std::string, std::weak_ptr<KivBackgroundStoreWriter>>();
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(configuration.path, ec);
  const std::string key = ec ? configuration.path : canonical.string();
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = (*writers)[key];
  auto writer = slot.lock();
  if (!writer) {
    writer = std::make_shared<KivBackgroundStoreWriter>(configuration);
    slot = writer;
  }
  return writer;
}

KivBackgroundStoreWriter::KivBackgroundStoreWriter(StoreConfiguration configuration)
    : configuration_(std::move(configuration)), queue_(KivQueue::store()) {}

KivBackgroundStoreWriter::~KivBackgroundStoreWriter() = default;

void KivBackgroundStoreWriter::async(Operation operation) {
  const uint64_t epoch = epoch_.load();
  queue_->async([self = shared_from_this(), operation = std::move(operation), epoch]() mutable {
    if (self->epoch_.load() != epoch) {
      // What it holds (the app's completion among it) belongs to the main queue.
      MainQueue::shared().async([dropped = std::move(operation)] {});
      return;
    }
    if (!self->store_) self->store_ = Store::open(self->configuration_, self->queue_);
    operation(self->store_.get());
  });
}

void KivBackgroundStoreWriter::dropQueuedOperations() { ++epoch_; }

void KivBackgroundStoreWriter::drain() {
  queue_->sync([] {});
}

}  // namespace kiv
