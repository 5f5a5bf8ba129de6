#ifndef KIV_PLATFORM_STORE_INTERNAL_STORE_CORE_H_
#define KIV_PLATFORM_STORE_INTERNAL_STORE_CORE_H_

// The engine behind Store: one SQLite connection, the tables of its record classes,
// change tracking of the current write, and the notifier that refreshes live results.
// Its members are defined by idea:
//   store_core.cc      opening the file, its tables, reads, SQLite failures
//   store_writes.cc    write transactions, the import, add, setters, deletions
//   store_notifier.cc  the file's commit coordinator, observation and refresh
//   results_state.cc   live results and their maintenance by placing changed rows

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kiv/platform/store/internal/file_coordinator.h"
#include "kiv/platform/store/internal/results_state.h"
#include "kiv/platform/store/internal/sqlite_statement.h"
#include "kiv/platform/store/internal/table_changes.h"
#include "kiv/platform/store/store.h"

namespace kiv::store_internal {

class StoreCore;

struct TableInfo {
  const StoreObjectSchema* schema = nullptr;
  std::string quotedName;
  int primaryKey = -1;
  Statement insert, selectRow, selectByPrimaryKey, deleteRow, selectAll;
  std::unordered_map<uint64_t, Statement> updates;  // by mask of written properties
  std::vector<std::pair<int, int>> incomingLinks;   // (table, property) linking here
  std::vector<std::pair<int, int>> outgoingLinks;   // (property, target table)
  // Properties an order can be read by (indexed, links, keys of sort indexes) whose
  // written values the commit tells (TableChanges::written).
  uint64_t valuedMask = 0;
  // The largest row key of the file handed out (FileCoordinator::lastKey), and the
  // value of StoreCore::keysChecks_ when SQLite's counter was last found above it.
  std::shared_ptr<std::atomic<int64_t>> lastKey;
  uint64_t keysChecked = 0;
};

struct ObjectObserver {
  int table = -1;
  int64_t key = 0;
  uint64_t version = 0;
  StoreObject::Callback callback;
  bool alive = true;
};

class StoreCore : public std::enable_shared_from_this<StoreCore> {
 public:
  enum class Delivery { mainQueue, dispatchQueue, thread };

  static std::shared_ptr<StoreCore> open(const StoreConfiguration& configuration,
                                         std::shared_ptr<DispatchQueue> queue,
                                         std::optional<Error>* error);
  ~StoreCore();

  void assertOwner() const;
  const StoreConfiguration& configuration() const { return config_; }
  int tableIndex(const std::string& className) const;
  const TableInfo& table(int index) const { return tables_[index]; }
  sqlite3* db() const { return db_; }
  FileCoordinator& coordinator() { return *coord_; }

  // Writes.
  std::optional<Error> write(const std::function<void()>& block);
  // `savepoints` false: a failing write gives up the whole group, and `*writeFailed`
  // says that this was the group's failure.
  std::optional<Error> groupWrites(const std::function<void()>& body, bool savepoints = true,
                                   bool* writeFailed = nullptr);
  // Inside a write (in a group of writes: inside one of them, not between them).
  bool inWrite() const { return writable(); }
  // Inside a transaction of this handle: reads see its changes not yet committed.
  bool inTransaction() const { return writeDepth_ > 0; }
  std::shared_ptr<StoreObject> createOrUpdate(int table, const nlohmann::json& values,
                                              StoreUpdatePolicy policy, const StoreAlsoSet& alsoSet,
                                              std::optional<Error>* error);
  std::optional<Error> add(const std::shared_ptr<StoreObject>& object,
                           std::optional<StoreUpdatePolicy> update);
  std::optional<Error> deleteKeys(int table, const std::vector<int64_t>& keys);
  std::optional<Error> deleteAll();
  // Store::compact.
  std::optional<Error> compact();
  void setProperty(StoreObject& object, int index, StoreValue value);
  // Several properties in one row write (the last value of an index repeated wins).
  void setProperties(StoreObject& object, std::vector<std::pair<int, StoreValue>> values);

  // Reads.
  std::shared_ptr<StoreObject> makeObject(int table, int64_t key);
  // A record whose reads keep the row's values as they are now (see StoreObject).
  std::shared_ptr<StoreObject> frozenObject(int table, int64_t key);
  // The row's values as they are now; empty when there is no such row.
  void readValues(int table, int64_t key, std::vector<StoreValue>& out);
  // A frozen record reads `values` from now on (none: its row is gone); a released one
  // reads the file again.
  static void showValues(StoreObject& object, std::vector<StoreValue> values);
  static void release(StoreObject& object);
  std::optional<int64_t> keyForPrimaryKey(int table, const StoreValue& key);
  void loadRow(const StoreObject& object);
  size_t count(int table);

  // The error of a failed SQLite step. Inside a write it also fails the write: the
  // write rolls back and returns the first such error, whatever the block did with it.
  Error stepFailure(int rc);
  // SQLite found the file corrupt: leaves the mark that makes the next open start afresh.
  void noteCorruption(int rc);

  // Notifications.
  StoreNotificationToken observeResults(const std::shared_ptr<ResultsState>& state,
                                        StoreResults::Callback cb);
  void keepRecords(const std::shared_ptr<ResultsState>& state, size_t count, bool growing,
                   bool windowed);
  StoreNotificationToken observeObject(const StoreObject& object, StoreObject::Callback cb);
  void refresh();
  void scheduleRefresh();
  // Runs `task` on the handle's own queue after what is already there and, asked during
  // a refresh, after what the refresh's observers post as they are called; a handle its
  // thread refreshes by hand runs it now, or as the refresh ends.
  void later(std::function<void()> task);
  // Posts `task` (moved out) to the handle's own queue; false, leaving it, for a handle
  // its thread refreshes by hand.
  bool post(std::function<void()>& task);

  const std::atomic<uint64_t>* committedVersionPointer() const { return &coord_->version; }
  const uint64_t* localEpochPointer() const { return &localEpoch_; }
  uint64_t localEpoch() const { return localEpoch_; }

 private:
  friend class FileCoordinator;
  StoreCore() = default;

  bool writable() const { return writeDepth_ > (grouping_ ? 1 : 0); }
  // One IMMEDIATE transaction around `block`; with `group`, its write() calls are
  // in savepoints unless groupSavepoints_ is false (writeInGroup).
  std::optional<Error> transaction(const std::function<void()>& block, bool group);
  std::optional<Error> writeInGroup(const std::function<void()>& block);
  std::optional<Error> openFile(bool* mismatch);
  // With the fingerprint known to the file: whether the file still is what it says.
  std::optional<Error> checkSchema(const std::string& expected, bool* mismatch);
  std::optional<Error> createSchema();
  std::optional<Error> prepareTables();
  void attach(StoreObject& object, int table, int64_t key);
  // Converts one import value; false with a message when it is of the wrong type.
  bool convert(const StorePropertySchema& property, const nlohmann::json& value, StoreValue& out,
               std::string& why);
  // Checks an import without writing (nested link objects included).
  bool validate(int table, const nlohmann::json& values, std::optional<Error>* error, int depth);
  // `alsoSet` is written with the JSON's values; `insertedRow` receives the values of a
  // row it inserts.
  std::optional<int64_t> importRow(int table, const nlohmann::json& values,
                                   StoreUpdatePolicy policy, std::optional<Error>* error, int depth,
                                   const StoreAlsoSet* alsoSet = nullptr,
                                   std::vector<StoreValue>* insertedRow = nullptr);
  StoreValue defaultFor(const StorePropertySchema& property, StoreDate now) const;
  std::optional<Error> insertRow(int table, std::vector<StoreValue>& values, int64_t* key);
  // Before a new row of `table`: raises SQLite's AUTOINCREMENT counter to the largest
  // key handed out where a rollback took it back, so that the row's key is above every
  // key handed out, whether or not the write that took it committed.
  std::optional<Error> checkRowKeys(int table);
  // After a rollback: results observed inside the rolled-back changes read again, so
  // that none shows a row that never was. The results are kept in `held`, so that none
  // is destroyed where the caller holds the file's lock.
  void forgetUncommittedReads(std::vector<std::shared_ptr<ResultsState>>& held);
  // Properties `mask` of row `key` written with `values` (by property index).
  void noteWritten(int table, int64_t key, uint64_t mask, const std::vector<StoreValue>& values);
  std::optional<Error> updateRow(int table, int64_t key, uint64_t mask,
                                 const std::vector<StoreValue>& values);
  std::optional<Error> readRow(int table, int64_t key, std::vector<StoreValue>& out, bool* found);
  Statement& updateStatement(int table, uint64_t mask);
  void beginReadSnapshot();
  void endReadSnapshot();
  // Runs one of the statements that open and close transactions and savepoints, which
  // every write and refresh runs: prepared at its first use and kept, instead of being
  // parsed and compiled again each time.
  enum class Control {
    begin,
    beginImmediate,
    commit,
    rollback,
    savepoint,
    release,
    rollbackTo,
    read
  };
  int control(Control which);

  sqlite3* db_ = nullptr;
  StoreConfiguration config_;
  std::shared_ptr<FileCoordinator> coord_;
  std::vector<TableInfo> tables_;
  std::unordered_map<std::string, int> tableByName_;
  Statement controls_[8];  // by Control
  Statement sequence_, raiseSequence_, addSequence_;  // SQLite's AUTOINCREMENT counters
  // Moves at each transaction and each rollback to a savepoint, which can take the
  // counters back: they are checked again at the next new row of each table.
  uint64_t keysChecks_ = 0;

  Delivery delivery_ = Delivery::thread;
  std::shared_ptr<DispatchQueue> queue_;
  std::thread::id thread_;

  int writeDepth_ = 0;
  std::optional<Error> writeFailure_;  // the first failed step of the current write
  bool grouping_ = false;              // the transaction is a group of writes
  bool groupSavepoints_ = true;        // each write of the group in a savepoint
  bool groupWriteFailed_ = false;      // a write without one failed
  std::optional<Error> groupFailure_;  // the failure that cost the group its transaction
  bool corruptionNoted_ = false;
  ChangeMap pending_;
  uint64_t localEpoch_ = 0;
  // The last primary-key lookup inside a write. There nothing but this handle changes
  // the file, and each of its changes moves localEpoch_, so the same lookup with no
  // change in between (an import checks for its record, then writes it) reads the
  // answer from here.
  struct KeyLookup {
    int table = -1;
    StoreValue key;
    std::optional<int64_t> result;
    uint64_t epoch = 0;
  };
  KeyLookup lastKeyLookup_;
  // The same for the last row read inside a write (a record read, then compared with
  // what an import brings).
  struct RowRead {
    int table = -1;
    int64_t key = 0;
    std::vector<StoreValue> values;
    uint64_t epoch = 0;
  };
  RowRead lastRowRead_;
  // A setter's value, checked against the record and its property, normalized.
  StoreValue checkedValue(StoreObject& object, int index, StoreValue value);

  // Guarded by coord_->mutex.
  std::vector<CommitRecord> inbox_;
  bool refreshScheduled_ = false;
  std::atomic<int> observerCount_{0};

  // Owner only.
  std::vector<std::weak_ptr<ResultsState>> observedResults_;
  std::vector<std::shared_ptr<ObjectObserver>> objectObservers_;
  bool refreshing_ = false;
  // What a refresh's work asked to run later, held until its observers have been called.
  std::vector<std::function<void()>> afterRefresh_;
};

}  // namespace kiv::store_internal

#endif  // KIV_PLATFORM_STORE_INTERNAL_STORE_CORE_H_
