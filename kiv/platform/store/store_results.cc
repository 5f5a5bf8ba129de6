/*
 * Answers queries over the rows of one class by forwarding to a shared state, which copies of a
 * result have in common. Deriving a filtered or sorted result builds a fresh state on the same
 * core and table, leaving the source as it was. Reads of keys, count or index call ensureKeys()
 * first, and a result without state gives empty or null answers. The kept records are stored in
 * runs, found by binary search.
 */
#include "kiv/platform/store/store_results.h"

#include <algorithm>
#include <stdexcept>

#include "kiv/platform/store/internal/store_core.h"

namespace kiv {

using store_internal::ResultsState;

const StoreObjectSchema* StoreResults::objectSchema() const {
  return state_ ? state_->core->table(state_->table).schema : nullptr;
}

StoreResults StoreResults::where(StorePredicate predicate) const {
  if (!state_) return {};
  std::vector<StoreValue> unused;
  (void)predicate.toSql(*objectSchema(), unused);  // a property the class lacks throws here
  auto next = std::make_shared<ResultsState>();
  next->core = state_->core;
  next->table = state_->table;
  next->sort = state_->sort;
  // The earlier filter is copied into the conjunction, so this result keeps its own.
  next->predicate =
      state_->predicate ? (*state_->predicate && std::move(predicate)) : std::move(predicate);
  return StoreResults(std::move(next));
}

StoreResults StoreResults::sorted(std::vector<StoreSortDescriptor> keys) const {
  if (!state_) return {};
  for (const auto& key : keys) {
    if (objectSchema()->indexOf(key.property) < 0) {
      throw std::invalid_argument("Sort by " + key.property + ", not a property of " +
                                  objectSchema()->className);
    }
  }
  auto next = std::make_shared<ResultsState>();
  next->core = state_->core;
  next->table = state_->table;
  next->predicate = state_->predicate;
  // Replaces the earlier sort rather than extending it; an empty list leaves no sort keys.
  next->sort = std::move(keys);
  return StoreResults(std::move(next));
}

const StoreRowKeys& StoreResults::keys() const {
  // Static because the caller gets a reference, which must outlive this call.
  static const StoreRowKeys none;
  if (!state_) return none;
  state_->ensureKeys();
  return state_->keys();
}

std::shared_ptr<const StoreRowKeys> StoreResults::sharedKeys() const {
  if (!state_) return std::make_shared<const StoreRowKeys>();
  state_->ensureKeys();
  return state_->sharedKeys();
}

size_t StoreResults::count() const {
  if (!state_) return 0;
  state_->ensureKeys();
  return state_->rows.size();
}

std::shared_ptr<StoreObject> StoreResults::objectAt(size_t index) const {
  if (!state_) return nullptr;
  state_->ensureKeys();
  if (index >= state_->rows.size()) return nullptr;
  return state_->core->makeObject(state_->table, state_->rows.keyAt(index));
}

std::shared_ptr<StoreObject> StoreResults::objectForKey(int64_t key) const {
  if (!state_) return nullptr;
  // No ensureKeys() here: the key may come from an older list, so it is not checked against the
  // current rows.
  return state_->core->makeObject(state_->table, key);
}

void StoreResults::keepRecords(size_t count, bool growing, bool windowed) const {
  if (state_) state_->core->keepRecords(state_, count, growing, windowed);
}

std::shared_ptr<const StoreKeptRows> StoreResults::keptRecords() const {
  if (!state_) return std::make_shared<const StoreKeptRows>();
  return state_->keptRecords;
}

const std::shared_ptr<StoreObject>& StoreKeptRows::at(size_t index) const {
  // Finds the last run starting at or before index. With starts_ {0, 256, 300}, index 256 gives
  // position 2, so run 1, offset 0.
  const size_t run = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), index) -
                                         starts_.begin()) -
                     1;
  return (*runs_[run])[index - starts_[run]];
}

void StoreKeptRows::append(std::shared_ptr<StoreObject> record) {
  if (!open_ || open_->size() >= kRun) {
    open_ = std::make_shared<Run>();
    open_->reserve(kRun);
    // runs_ shares this vector, so records pushed through open_ later appear there too.
    runs_.push_back(open_);
    starts_.push_back(size_);
  }
  open_->push_back(std::move(record));
  ++size_;
}

void StoreKeptRows::appendRun(const std::shared_ptr<const Run>& run) {
  if (run->empty()) return;
  // Small runs are taken record by record, so that runs do not crumble change by change.
  if (run->size() < kRun / 2) {
    for (const auto& record : *run) append(record);
    return;
  }
  runs_.push_back(run);
  starts_.push_back(size_);
  size_ += run->size();
  // The shared run is now last and must not grow, so the next append() starts a new run.
  open_.reset();
}

void StoreKeptRows::show() const {
  for (const Update& update : updates_)
    store_internal::StoreCore::showValues(*update.record, update.values);
  for (const auto& record : released_) store_internal::StoreCore::release(*record);
  // Stored last with release order, so a thread that sees true through an acquire load also sees
  // the work above.
  shown_.store(true, std::memory_order_release);
}

StoreNotificationToken StoreResults::observe(Callback callback) const {
  if (!state_) return StoreNotificationToken();
  return state_->core->observeResults(state_, std::move(callback));
}

}  // namespace kiv
