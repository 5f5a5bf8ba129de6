#ifndef KIV_PLATFORM_STORE_INTERNAL_RESULTS_STATE_H_
#define KIV_PLATFORM_STORE_INTERNAL_RESULTS_STATE_H_

// A live result's state, shared by the copies of one StoreResults: its query, its rows
// in order with their sort values, its observers, and the refresh that brings the rows
// up to date with a commit by placing the changed rows (or, for a large change, by
// running the query again).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv/platform/store/internal/sorted_rows.h"
#include "kiv/platform/store/internal/sqlite_statement.h"
#include "kiv/platform/store/internal/table_changes.h"
#include "kiv/platform/store/store_change_set.h"
#include "kiv/platform/store/store_object.h"
#include "kiv/platform/store/store_predicate.h"
#include "kiv/platform/store/store_results.h"

namespace kiv::store_internal {

class StoreCore;

struct ResultsObserver {
  StoreResults::Callback callback;
  bool initialDone = false;
  bool alive = true;
};

struct ResultsState : std::enable_shared_from_this<ResultsState> {
  std::shared_ptr<StoreCore> core;
  int table = -1;
  std::optional<StorePredicate> predicate;
  std::vector<StoreSortDescriptor> sort;

  // The rows as of keysVersion (unobserved) or notifiedVersion (observed).
  SortedRows rows;
  uint64_t keysVersion = ~0ull, keysEpoch = ~0ull;
  bool rowsIncludeUncommitted = false;  // read inside a write of the handle
  bool observed = false;
  uint64_t notifiedVersion = 0;  // when observed: the version the rows reflect
  std::vector<std::shared_ptr<ResultsObserver>> observers;
  // When observed: the records of the first keepCount rows (row for row with the keys)
  // as they were when the rows were last brought up to date, so that a holder shows each
  // row as its last change set told, however far the file has moved on. With
  // keepGrowing, a result whose rows were all kept keeps all of its rows as they grow.
  size_t keepCount = 0;
  bool keepGrowing = false;
  // With `windowed`, the rows are the first keepCount rows of the query's result only
  // (a live list's window), and `more` tells whether the result has rows past them.
  // `window` is the number of rows the rows were read for: keepCount once a larger
  // window is read (growWindow()), so that a refresh before tells how the rows shown change.
  bool windowed = false;
  bool more = false;
  size_t window = 0;
  std::shared_ptr<const StoreKeptRows> keptRecords = std::make_shared<const StoreKeptRows>();

  ~ResultsState();
  const StoreRowKeys& keys() const { return rows.keys(); }
  std::shared_ptr<const StoreRowKeys> sharedKeys() const { return rows.sharedKeys(); }

  // The query's text, appending its bound values: the row key and the sort columns of
  // the matching rows, in the result's order; with `oneRow`, of the row whose key is
  // bound after the filter's values.
  std::string sql(std::vector<StoreValue>& bindingsOut, bool oneRow = false) const;
  // Runs the query into `rows` (a windowed result's window, unless `whole`); SQLITE_OK
  // or an error code (then the rows are empty).
  int run(bool whole = false);
  // For an unobserved result: runs the query when the file changed since the last run.
  void ensureKeys();
  // Brings the rows up to date with `changes` of the result's table and with the rows
  // `linkedChanged` whose linked records changed; `out` is the change set against the
  // rows as they were. SQLITE_OK or an error code (then the rows are as they were, or
  // empty when the query itself failed).
  int refresh(const TableChanges& changes, const std::vector<int64_t>& linkedChanged,
              StoreChangeSet& out);
  // Makes ready what refresh() uses, ahead of the first change: the statement that reads
  // the changed rows, and the index of the rows' keys.
  void prepareForChanges();
  // Brings keptRecords in step with the rows, inside the read that they were read in:
  // a row's record is read again when the row is new to it or its key is among
  // `changedKeys`; the others keep theirs. `previousSize` is the number of rows before.
  // With `changes`, the change set that turned the rows as they were into the rows as they
  // are, the kept records follow it: a pass over them that hashes nothing but the change.
  void keepRecordsInStep(const std::vector<int64_t>& changedKeys, size_t previousSize,
                         const StoreChangeSet* changes = nullptr);
  // Keeps the first `count` records (fewer rows kept): the others read the file again.
  void keepFirstRecords(size_t count);
  // A windowed result: the rows past a window made smaller are dropped; a window made
  // larger than the rows, with rows past them, is read again as of the rows' read.
  void trimWindow();
  int growWindow();
  // No records kept any more: each reads the file as it is.
  void releaseRecords();

 private:
  void compile();
  void prepareRefresh();
  // Makes the rows' key index on the handle's queue, after the delivery under way.
  void indexLater();
  // Makes `next` the kept records, with what the ones it replaces still owed their holder.
  void replaceKeptRecords(std::shared_ptr<StoreKeptRows> next);
  // keepRecordsInStep() along `changes`, for the first `n` rows; false (nothing done) when
  // the kept records turn out not to be the rows' as they were.
  bool keepRecordsAlong(const StoreChangeSet& changes, const std::vector<int64_t>& changedKeys,
                        size_t n);
  int runFully(const TableChanges& changes, const std::vector<int64_t>& linkedChanged,
               StoreChangeSet& out, bool whole = false);
  // Places the changed rows among the rows. A windowed result with rows past its window
  // leaves out the rows that land past its last row, and sets `unsure` when a row that
  // was not among the rows left the result or came into them (the rows past the window
  // may then be other than `more` says).
  // The sort values of row `key` after `changes` when they tell them: the written values
  // of the sort columns in `mask`, the others from `oldValues` (the row as held, or null).
  bool writtenPlace(const TableChanges& changes, int64_t key, uint64_t mask,
                    const SortValue* oldValues, std::vector<SortValue>& out) const;
  int place(const TableChanges& changes, const std::vector<int64_t>& linkedChanged,
            StoreChangeSet& out, bool& unsure);

  bool compiled_ = false;
  std::optional<Statement> query_, rowQuery_, locateQuery_;
  std::vector<StoreValue> bindings_;
  uint64_t sortMask_ = 0, predicateMask_ = 0;  // property indices the order and filter read
  std::vector<int> sortProperties_;            // the property of each sort column
  bool indexPending_ = false;                   // the rows' key index is to be made
};

// SQLite's plan for the query of `results` (EXPLAIN QUERY PLAN, one step a line), for
// tests that check which orders and lookups an index serves.
std::string queryPlanOf(const StoreResults& results);

}  // namespace kiv::store_internal

#endif  // KIV_PLATFORM_STORE_INTERNAL_RESULTS_STATE_H_
