#ifndef KIV_PLATFORM_STORE_STORE_RESULTS_H_
#define KIV_PLATFORM_STORE_STORE_RESULTS_H_

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kiv/platform/error/error.h"
#include "kiv/platform/store/store_change_set.h"
#include "kiv/platform/store/store_notification_token.h"
#include "kiv/platform/store/store_row_keys.h"
#include "kiv/platform/store/store_sort_descriptor.h"
#include "kiv/platform/store/store_value.h"

namespace kiv {

class StoreObject;
class StorePredicate;
struct StoreObjectSchema;

namespace store_internal {
struct ResultsState;
}

using StoreRecords = std::vector<std::shared_ptr<StoreObject>>;

// The records of a result's first rows as one refresh read them, row for row with the
// keys. Each record lasts as long as its row is kept, so a view made of it follows the
// row; what it reads changes only when show() is called (a live list calls it as it
// delivers the change set of that refresh).
class StoreKeptRows {
 public:
  size_t size() const { return size_; }
  // The record of row `index` (< size()).
  const std::shared_ptr<StoreObject>& at(size_t index) const;
  // Calls `f(record)` for each record, in order.
  template <class F>
  void forEach(const F& f) const {
    for (const auto& run : runs_) {
      for (const auto& record : *run) f(record);
    }
  }
  // The records read as of this refresh from now on; the records kept no more (rows
  // gone or out of the kept rows) read the file as it is. Kept rows made again before
  // these were shown show what these would have too: showing only the newest is enough.
  void show() const;

 private:
  friend struct store_internal::ResultsState;
  // Records live in runs that the kept rows of one refresh and the next share: a change
  // makes anew only the runs it touches, so a list showing many rows pays for what
  // changed, not for every row it shows. A run is never changed once another holds it.
  using Run = std::vector<std::shared_ptr<StoreObject>>;
  static constexpr size_t kRun = 256;
  struct Update {
    std::shared_ptr<StoreObject> record;
    std::vector<StoreValue> values;  // empty: the row is gone
  };
  void append(std::shared_ptr<StoreObject> record);
  // Appends the records of `run` (shared when it is not small).
  void appendRun(const std::shared_ptr<const Run>& run);

  std::vector<std::shared_ptr<const Run>> runs_;
  std::vector<size_t> starts_;  // the index of each run's first record
  size_t size_ = 0;
  std::shared_ptr<Run> open_;  // the last run, this one's own, while it takes records
  std::vector<Update> updates_;
  StoreRecords released_;
  mutable std::atomic<bool> shown_{false};
};

// A live, filtered and sorted result over the rows of one class. It holds only row
// keys; records are made on demand by objectAt. Copies share one state.
// - Unobserved, a result re-runs its query when the file has changed since its last run.
// - Once observed, its key list changes only when its observers are called, so count()
//   and objectAt() agree with the change sets delivered so far.
// Used only on its store's thread or queue.
class StoreResults {
 public:
  using Callback =
      std::function<void(const StoreResults& results, const std::optional<StoreChangeSet>& changes,
                         const std::optional<Error>& error)>;

  StoreResults() = default;
  explicit StoreResults(std::shared_ptr<store_internal::ResultsState> state)
      : state_(std::move(state)) {}

  bool isValid() const { return state_ != nullptr; }
  const StoreObjectSchema* objectSchema() const;

  // New results: this filter AND `predicate`; or this filter sorted by the keys given.
  // A property the class lacks is a programming error: std::invalid_argument, here.
  StoreResults where(StorePredicate predicate) const;
  StoreResults sorted(std::vector<StoreSortDescriptor> keys) const;
  StoreResults sorted(std::string property, bool ascending = true) const {
    return sorted(std::vector<StoreSortDescriptor>{{std::move(property), ascending}});
  }

  size_t count() const;
  size_t size() const { return count(); }
  bool empty() const { return count() == 0; }
  // The record at `index`, or null beyond the end.
  std::shared_ptr<StoreObject> objectAt(size_t index) const;
  template <class T>
  std::shared_ptr<T> at(size_t index) const {
    return std::dynamic_pointer_cast<T>(objectAt(index));
  }
  // The row keys in the result's order (valid until the result next changes).
  const StoreRowKeys& keys() const;
  // The same rows as a list of their own that never changes: what a holder shows stays
  // as it was however the result moves on, and nothing is copied to keep it.
  std::shared_ptr<const StoreRowKeys> sharedKeys() const;
  // The record of a row key this result listed (keys() as of any earlier call), made
  // as objectAt makes it: a row deleted since reads as invalidated. Null when invalid.
  std::shared_ptr<StoreObject> objectForKey(int64_t key) const;

  // Calls `callback` on the store's queue: first asynchronously with no change set,
  // then after every commit (on any handle of the file) that changed the result, with
  // the change set; several commits before a refresh are merged into one call. A
  // failed refresh is delivered as an error. Commits before this call are never reported.
  StoreNotificationToken observe(Callback callback) const;

  // Keeps the records of the first `count` rows as they were when the rows were last
  // brought up to date (at the registration and at every change set), row for row with
  // keys(): what a holder shows then stays as its last change set told, also after
  // commits it has not been told of (see StoreKeptRows). With `growing`, once all rows are kept,
  // rows that come are kept too. Asked for more rows than are kept, the extra rows are read as of
  // the same commit: when the file has moved on since, the observers are brought up to
  // date first (their change sets are made now).
  // With `windowed` (a live list's window), the result is those rows alone: it reads and
  // holds the keys of the first `count` rows only (count() and keys() are theirs, and its
  // change sets tell how they change: a row that leaves them is deleted, a row that
  // slides in from past them inserted), so that it costs what it shows, not the whole
  // result. A window made larger reads its new rows as of the same commit.
  void keepRecords(size_t count, bool growing = false, bool windowed = false) const;
  std::shared_ptr<const StoreKeptRows> keptRecords() const;

  store_internal::ResultsState* internalState() const { return state_.get(); }

 private:
  std::shared_ptr<store_internal::ResultsState> state_;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_STORE_STORE_RESULTS_H_
