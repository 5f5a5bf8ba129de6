// The notifier: the coordinator that numbers each file's commits and hands them to the
// handles that observe, and each handle's refresh that brings its observed results and
// records up to date and calls their observers on its queue.

#include <algorithm>
#include <map>

#include "kiv/platform/dispatch/dispatch_queue.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/internal/store_core.h"

namespace kiv::store_internal {
namespace {

std::vector<std::string> namesOf(const StoreObjectSchema& schema, uint64_t mask) {
  std::vector<std::string> names;
  for (size_t i = 0; i < schema.properties.size(); ++i) {
    if (mask & (1ull << i)) names.push_back(schema.properties[i].name);
  }
  return names;
}

}  // namespace

void TableChanges::noteModified(int64_t key, uint64_t mask) {
  modified[key] |= mask;
  auto it = written.find(key);
  if (it == written.end()) return;
  // Values said before are no longer the last ones, until said again.
  std::erase_if(it->second, [mask](const auto& entry) { return mask & (1ull << entry.first); });
  if (it->second.empty()) written.erase(it);
}

void TableChanges::noteValue(int64_t key, int property, SortValue value) {
  auto& values = written[key];
  for (auto& entry : values) {
    if (entry.first == property) {
      entry.second = std::move(value);
      return;
    }
  }
  values.emplace_back(property, std::move(value));
}

void TableChanges::forget(int64_t key) {
  modified.erase(key);
  written.erase(key);
}

const SortValue* TableChanges::writtenValue(int64_t key, int property) const {
  auto it = written.find(key);
  if (it == written.end()) return nullptr;
  for (const auto& entry : it->second) {
    if (entry.first == property) return &entry.second;
  }
  return nullptr;
}

void TableChanges::merge(const TableChanges& other) {
  inserted.insert(other.inserted.begin(), other.inserted.end());
  deleted.insert(other.deleted.begin(), other.deleted.end());
  if (written.empty() && modified.empty()) {
    modified = other.modified;
    written = other.written;
    return;
  }
  for (const auto& [key, mask] : other.modified) noteModified(key, mask);
  for (const auto& [key, values] : other.written) {
    for (const auto& [property, value] : values) noteValue(key, property, value);
  }
}

std::shared_ptr<FileCoordinator> FileCoordinator::forPath(const std::string& canonicalPath) {
  static std::mutex registryMutex;
  static auto* registry = new std::map<std::string, std::weak_ptr<FileCoordinator>>();
  std::lock_guard<std::mutex> lock(registryMutex);
  auto& slot = (*registry)[canonicalPath];
  auto coordinator = slot.lock();
  if (!coordinator) {
    coordinator = std::make_shared<FileCoordinator>();
    coordinator->path_ = canonicalPath;
    coordinator->checkpointQueue_ = std::make_shared<DispatchQueue>(
        "com.kiv.chat.checkpoint", DispatchQueue::Priority::background);
    slot = coordinator;
  }
  return coordinator;
}

std::vector<std::shared_ptr<StoreCore>> FileCoordinator::publishLocked(
    ChangeMap&& changes, std::vector<std::shared_ptr<StoreCore>>& keepAlive) {
  CommitRecord record;
  record.version = version.load() + 1;
  record.changes = std::make_shared<const ChangeMap>(std::move(changes));
  version.store(record.version, std::memory_order_release);
  std::vector<std::shared_ptr<StoreCore>> toSchedule;
  for (auto& weak : handles) {
    auto handle = weak.lock();
    if (!handle) continue;
    keepAlive.push_back(handle);
    if (handle->observerCount_.load() == 0) continue;
    handle->inbox_.push_back(record);
    if (!handle->refreshScheduled_) {
      handle->refreshScheduled_ = true;
      toSchedule.push_back(std::move(handle));
    }
  }
  return toSchedule;
}

void StoreCore::beginReadSnapshot() {
  // In WAL mode a read transaction sees the file as of its first read.
  if (control(Control::begin) == SQLITE_OK) control(Control::read);
}

void StoreCore::endReadSnapshot() { control(Control::commit); }

void StoreCore::scheduleRefresh() {
  std::weak_ptr<StoreCore> weak = weak_from_this();
  std::function<void()> task = [weak] {
    if (auto core = weak.lock()) core->refresh();
  };
  post(task);  // a handle its thread refreshes: the owner calls refresh()
}

bool StoreCore::post(std::function<void()>& task) {
  switch (delivery_) {
    case Delivery::mainQueue:
      MainQueue::shared().async(std::move(task));
      return true;
    case Delivery::dispatchQueue:
      queue_->async(std::move(task));
      return true;
    case Delivery::thread:
      break;
  }
  return false;
}

void StoreCore::later(std::function<void()> task) {
  // An observer that hands a change on posts it as it is called: work put off until
  // after a change must not go ahead of the change on the queue.
  if (refreshing_) {
    afterRefresh_.push_back(std::move(task));
    return;
  }
  if (!post(task)) task();
}

StoreNotificationToken StoreCore::observeResults(const std::shared_ptr<ResultsState>& state,
                                                 StoreResults::Callback cb) {
  assertOwner();
  auto observer = std::make_shared<ResultsObserver>();
  observer->callback = std::move(cb);
  if (!state->observed) {
    // The keys as of a known version, so that later commits, and only they, are reported.
    // Keys that a read has just fetched serve when nothing was committed since: a list
    // that counts its rows and then observes them runs its query once.
    uint64_t version;
    bool fresh;
    {
      std::lock_guard<std::mutex> lock(coord_->mutex);
      observerCount_.fetch_add(1);
      version = coord_->version.load();
      // Reads before the lock saw at least keysVersion; none can have seen more, since
      // commits are published under this lock.
      // A window is read anew: the keys read may be another window's.
      fresh = state->keysVersion == version && state->keysEpoch == localEpoch_ && !state->windowed;
      if ((!fresh || state->keepCount > 0) && writeDepth_ == 0) beginReadSnapshot();
    }
    if (!fresh) {
      if (int rc = state->run(); rc != SQLITE_OK) {
        stepFailure(rc);
        state->rows.clear();
      }
    }
    // Records kept before belong to an earlier commit: read again, as of the rows.
    state->releaseRecords();
    state->keepRecordsInStep({}, SIZE_MAX);
    if ((!fresh || state->keepCount > 0) && writeDepth_ == 0) endReadSnapshot();
    state->observed = true;
    state->notifiedVersion = version;
    bool listed = std::any_of(observedResults_.begin(), observedResults_.end(),
                              [&](const auto& w) { return w.lock() == state; });
    if (!listed) observedResults_.push_back(state);
  } else {
    observerCount_.fetch_add(1);
  }
  state->observers.push_back(observer);

  // The first call, without a change set, posted (a refresh that runs first makes it).
  std::weak_ptr<ResultsState> weakState = state;
  std::weak_ptr<ResultsObserver> weakObserver = observer;
  std::function<void()> initial = [weakState, weakObserver] {
    auto s = weakState.lock();
    auto o = weakObserver.lock();
    if (!s || !o || !o->alive || o->initialDone) return;
    o->initialDone = true;
    o->callback(StoreResults(s), std::nullopt, std::nullopt);
  };
  post(initial);  // a handle its thread refreshes: delivered by the next refresh()
  // After the first call, which waits for nothing: the first change then costs what later
  // ones do.
  later([weakState] {
    if (auto s = weakState.lock()) s->prepareForChanges();
  });

  std::weak_ptr<StoreCore> weakCore = weak_from_this();
  // The token keeps the result alive: observation lasts as long as the token.
  return StoreNotificationToken([weakCore, state, observer] {
    observer->alive = false;
    auto core = weakCore.lock();
    if (core) core->observerCount_.fetch_sub(1);
    if (auto s = state) {
      auto& list = s->observers;
      list.erase(std::remove(list.begin(), list.end(), observer), list.end());
      // Unobserved again: the result follows the file on every read once more.
      if (list.empty()) {
        s->releaseRecords();
        s->observed = false;
        s->keysVersion = s->keysEpoch = ~0ull;
      }
    }
  });
}

void StoreCore::keepRecords(const std::shared_ptr<ResultsState>& state, size_t count, bool growing,
                            bool windowed) {
  assertOwner();
  state->keepGrowing = growing;
  state->keepCount = count;
  if (!state->observed) {
    // Kept from the registration on, which reads the window anew.
    state->windowed = windowed;
    state->window = count;
    if (windowed) state->keysVersion = state->keysEpoch = ~0ull;
    return;
  }
  // Whether the result is windowed stays as the registration made it.
  state->trimWindow();
  const size_t had = state->keptRecords->size();
  const bool rowsToRead = state->windowed && state->more && state->window < count;
  if (count <= had) {
    state->keepFirstRecords(count);
    return;
  }
  if (had >= state->rows.size() && !rowsToRead) return;  // every row is kept
  if (writeDepth_ > 0 || refreshing_) {
    // Inside this handle's own write or refresh: its reads are the rows' own.
    if (int rc = state->growWindow(); rc != SQLITE_OK) stepFailure(rc);
    state->keepRecordsInStep({}, SIZE_MAX);
    return;
  }
  // The rows' other records, read as of the commit the rows are as of; when the file has
  // moved on since, the refresh brings the rows, their records and their observers to now.
  bool current;
  {
    std::lock_guard<std::mutex> lock(coord_->mutex);
    current = coord_->version.load() == state->notifiedVersion;
    if (current) beginReadSnapshot();
  }
  if (!current) {
    refresh();
    return;
  }
  if (int rc = state->growWindow(); rc != SQLITE_OK) stepFailure(rc);
  state->keepRecordsInStep({}, SIZE_MAX);
  endReadSnapshot();
}

StoreNotificationToken StoreCore::observeObject(const StoreObject& object,
                                                StoreObject::Callback cb) {
  assertOwner();
  auto observer = std::make_shared<ObjectObserver>();
  observer->table = object.table_;
  observer->key = object.key_;
  observer->callback = std::move(cb);
  {
    std::lock_guard<std::mutex> lock(coord_->mutex);
    observerCount_.fetch_add(1);
    observer->version = coord_->version.load();
  }
  objectObservers_.push_back(observer);
  std::weak_ptr<StoreCore> weakCore = weak_from_this();
  return StoreNotificationToken([weakCore, observer] {
    if (!observer->alive) return;
    observer->alive = false;
    if (auto core = weakCore.lock()) core->observerCount_.fetch_sub(1);
  });
}

void StoreCore::refresh() {
  assertOwner();
  if (writeDepth_ > 0 || refreshing_) return;
  refreshing_ = true;
  std::vector<CommitRecord> records;
  uint64_t version;
  {
    std::lock_guard<std::mutex> lock(coord_->mutex);
    records.swap(inbox_);
    refreshScheduled_ = false;
    beginReadSnapshot();
    version = coord_->version.load();
  }
  auto mergedSince = [&](uint64_t since, const std::string& className, TableChanges& out) {
    bool any = false;
    for (const auto& record : records) {
      if (record.version <= since) continue;
      auto it = record.changes->find(className);
      if (it == record.changes->end() || it->second.empty()) continue;
      out.merge(it->second);
      any = true;
    }
    return any;
  };

  std::vector<std::function<void()>> deliveries;
  observedResults_.erase(std::remove_if(observedResults_.begin(), observedResults_.end(),
                                        [](auto& w) {
                                          auto s = w.lock();
                                          return !s || !s->observed;
                                        }),
                         observedResults_.end());
  for (auto& weak : observedResults_) {
    auto state = weak.lock();
    if (!state || state->observers.empty()) continue;
    const TableInfo& info = tables_[state->table];
    TableChanges own;
    bool changed = mergedSince(state->notifiedVersion, info.schema->className, own);
    // Modifications of linked records.
    std::unordered_set<int64_t> linkedChanged;
    for (auto [property, target] : info.outgoingLinks) {
      TableChanges targetChanges;
      if (!mergedSince(state->notifiedVersion, tables_[target].schema->className, targetChanges))
        continue;
      if (targetChanges.modified.empty()) continue;
      changed = true;
      std::string sql = "SELECT _k FROM " + info.quotedName + " WHERE " +
                        quoteIdentifier(info.schema->properties[property].name) + " = ?";
      Statement stmt(db_, sql);
      for (const auto& [targetKey, mask] : targetChanges.modified) {
        sqlite3_bind_int64(stmt.fresh(), 1, targetKey);
        while (sqlite3_step(stmt.get()) == SQLITE_ROW)
          linkedChanged.insert(sqlite3_column_int64(stmt.get(), 0));
      }
    }
    state->notifiedVersion = version;
    if (!changed) {
      // A window made larger, read as of this refresh.
      if (int rc = state->growWindow(); rc != SQLITE_OK) stepFailure(rc);
      // Rows kept from now on that were not kept yet (the rows did not change).
      if (state->keptRecords->size() < std::min(state->keepCount, state->rows.size()))
        state->keepRecordsInStep({}, SIZE_MAX);
      // Nothing new for this result: a first call still owed is made with its keys as they are.
      for (auto& o : state->observers) {
        if (o->initialDone) continue;
        o->initialDone = true;
        deliveries.push_back([state, o] {
          if (o->alive) o->callback(StoreResults(state), std::nullopt, std::nullopt);
        });
      }
      continue;
    }

    std::optional<StoreChangeSet> changes;
    std::optional<Error> error;
    std::vector<int64_t> linked(linkedChanged.begin(), linkedChanged.end());
    changes.emplace();
    const size_t previousSize = state->rows.size();
    bool followsChanges = false;  // the change set turns the rows as they were into these
    if (int rc = state->refresh(own, linked, *changes); rc != SQLITE_OK) {
      error = stepFailure(rc);
      changes = StoreChangeSet{};
    } else {
      const size_t window = state->window;
      if (int grown = state->growWindow(); grown != SQLITE_OK) {
        error = stepFailure(grown);
      } else {
        followsChanges = state->window == window;
      }
    }
    if (state->keepCount > 0) {
      for (const auto& [key, mask] : own.modified) linked.push_back(key);
      state->keepRecordsInStep(linked, previousSize, followsChanges ? &*changes : nullptr);
    }
    for (auto& o : state->observers) {
      if (!o->initialDone) {
        o->initialDone = true;
        deliveries.push_back([state, o] {
          if (o->alive) o->callback(StoreResults(state), std::nullopt, std::nullopt);
        });
      } else if (error || (changes && !changes->empty())) {
        deliveries.push_back([state, o, changes, error] {
          if (o->alive) o->callback(StoreResults(state), changes, error);
        });
      }
    }
  }

  objectObservers_.erase(std::remove_if(objectObservers_.begin(), objectObservers_.end(),
                                        [](auto& o) { return !o->alive; }),
                         objectObservers_.end());
  for (auto& observer : objectObservers_) {
    TableChanges own;
    const TableInfo& info = tables_[observer->table];
    bool changed = mergedSince(observer->version, info.schema->className, own);
    observer->version = version;
    if (!changed) continue;
    if (own.deleted.count(observer->key)) {
      observer->alive = false;
      observerCount_.fetch_sub(1);
      deliveries.push_back([observer] { observer->callback(true, {}, std::nullopt); });
      continue;
    }
    auto it = own.modified.find(observer->key);
    if (it == own.modified.end() || it->second == 0) continue;
    auto names = namesOf(*info.schema, it->second);
    deliveries.push_back([observer, names] {
      if (observer->alive) observer->callback(false, names, std::nullopt);
    });
  }
  endReadSnapshot();
  refreshing_ = false;
  auto self = shared_from_this();  // observers may release the last outside reference
  for (auto& delivery : deliveries) delivery();
  auto putOff = std::move(afterRefresh_);
  afterRefresh_.clear();
  for (auto& task : putOff) later(std::move(task));
}

}  // namespace kiv::store_internal
