#include "kiv/live_data/background_store_writer.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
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
  bool schedule;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(Waiting{std::move(operation), epoch_.load()});
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (schedule) queue_->async([self = shared_from_this()] { self->runWaiting(); });
}

bool KivBackgroundStoreWriter::takeWaiting(std::vector<Waiting>& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting_.empty()) return false;
  group.insert(group.end(), std::make_move_iterator(waiting_.begin()),
               std::make_move_iterator(waiting_.end()));
  waiting_.clear();
  return true;
}

void KivBackgroundStoreWriter::runWaiting() {
  for (;;) {
    std::vector<Waiting> group;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (waiting_.empty()) {
        scheduled_ = false;
        return;
      }
      group.swap(waiting_);
    }
    if (!store_) store_ = Store::open(configuration_, queue_);
    runGroup(group);
  }
}

void KivBackgroundStoreWriter::runOne(Waiting& waiting, bool mayRunAgain) {
  if (epoch_.load() != waiting.epoch) {
    // What it holds (the app's completion among it) belongs to the main queue.
    MainQueue::shared().async([dropped = std::move(waiting.operation)] {});
    waiting.operation = nullptr;
    return;
  }
  if (!mayRunAgain) {
    waiting.operation(store_.get());
    return;
  }
  // A copy runs: an operation may move what it holds on (its completion to the main
  // queue), and the one kept must run as the first did.
  Operation copy = waiting.operation;
  copy(store_.get());
}

void KivBackgroundStoreWriter::runGroup(std::vector<Waiting>& group) {
  if (group.size() == 1 || !store_) {
    for (auto& waiting : group) runOne(waiting, false);
    return;
  }
  // First without a savepoint for each write, which would copy every page a write
  // changes that an earlier one changed too; when a write fails that way, the group
  // again, each write in its savepoint, so that the failing one rolls back alone.
  for (bool savepoints : {false, true}) {
    MainQueue::PostHold hold;
    std::optional<Error> failed;
    bool writeFailed = false;
    try {
      // An operation that logout dropped in the meantime is released, not run.
      auto body = [&] {
        const auto until = std::chrono::steady_clock::now() + kGroupTime;
        for (size_t i = 0; i < group.size(); ++i) {
          if (group[i].operation) runOne(group[i], true);
          if (!savepoints && i + 1 == group.size() && std::chrono::steady_clock::now() < until)
            takeWaiting(group);
        }
      };
      failed = savepoints ? store_->groupWrites(body) : store_->groupWritesWhole(body, writeFailed);
    } catch (...) {
      hold.discard();
      throw;
    }
    if (!failed) {
      // The hold posts what the operations posted, now that it is durable; what the
      // operations kept for running again is let go on the main queue, as they are.
      MainQueue::shared().async([done = std::move(group)] {});
      return;
    }
    hold.discard();
    if (!writeFailed) break;
  }
  // Nothing of the group is committed: each operation again, by itself, as it would
  // have run without the others.
  for (auto& waiting : group) {
    if (waiting.operation) runOne(waiting, false);
  }
}

void KivBackgroundStoreWriter::dropQueuedOperations() { ++epoch_; }

void KivBackgroundStoreWriter::drain() {
  queue_->sync([] {});
}

}  // namespace kiv
