#ifndef KIV_PLATFORM_STORE_STORE_H_
#define KIV_PLATFORM_STORE_STORE_H_

// The object database: record classes over one SQLite file, with live records, live
// results and change notifications.
//
// Guarantees:
// - Files: a StoreConfiguration names the file and its record classes. The file keeps a
//   fingerprint of their schema; on open a mismatch deletes the file (and its -wal and
//   -shm) when deleteIfMigrationNeeded is set, else the open fails. A file whose schema
//   record is missing or NULL, or that lacks a table or column of its classes, is a
//   mismatch too. When SQLite finds the file corrupt, the operation gets SQLite's error
//   and the file is marked: the next open (with deleteIfMigrationNeeded, and no other
//   handle of this process on the file) starts it afresh. Open failures return null
//   and never throw. WAL mode, a busy timeout, and BEGIN IMMEDIATE for every write,
//   so concurrent writers on several handles wait instead of failing with SQLITE_BUSY.
// - Handles: one Store per thread or serial queue. A handle, and the records, results
//   and tokens made from it, are used only where it was opened (asserted in debug
//   builds). A handle opened on the main queue delivers notifications there; one opened
//   with a DispatchQueue delivers on that queue; one opened on a plain thread delivers
//   when its owner calls refresh().
// - Writes: write(block) runs one synchronous transaction; nested calls join the outer
//   one; reads inside see the write's own changes; a failed commit is returned.
// - Notifications: after every commit on any handle of the file (in this process),
//   every handle with observers gets a refresh on its own queue, posted, never run
//   inside the commit. An observed result whose table changed reads the changed rows
//   back by key through its own filter and places them by binary search among its rows
//   (kept with their sort values, in exactly SQLite's order); a change too large for
//   that runs the query again. Its observers get the change set against the keys they
//   saw last. Commits that arrive before a refresh runs are merged. See StoreResults
//   and StoreObject::observe.
// - Rejected input (a wrong-typed value, a missing primary key, an unknown class) gives
//   an error and writes nothing of that record.
// Limits: commits are seen by the handles of this process (another process's commits
// reach reads, but not caches or notifications); do not nest writes of two handles of
// one file on one thread (the inner one waits for the outer's lock until the busy
// timeout); a schema-mismatch deletion assumes no other handle has the file open.

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kiv/platform/dispatch/dispatch_queue.h"
#include "kiv/platform/error/error.h"
#include "kiv/platform/store/store_object.h"
#include "kiv/platform/store/store_predicate.h"
#include "kiv/platform/store/store_results.h"

namespace kiv {

struct StoreConfiguration {
  std::string path;
  std::vector<const StoreObjectSchema*> objectClasses;
  bool deleteIfMigrationNeeded = false;
  std::chrono::milliseconds busyTimeout{10000};

  // The object database's defaults (no file, no classes).
  static StoreConfiguration defaultConfiguration() { return {}; }
  // The schemas of record classes, for objectClasses: classes<KivUserModel, KivChannelModel>().
  template <class... T>
  static std::vector<const StoreObjectSchema*> classes() {
    return {&T::storeSchema()...};
  }
};

// How createOrUpdate and add treat an existing record: `all` writes every given value
// (each counts as a change, equal or not); `modified` writes only values that differ.
enum class StoreUpdatePolicy { all, modified };

// Property values (by index in the record's schema) that an import writes with the
// JSON's own: values that do not come from the JSON, such as a stamp.
using StoreAlsoSet = std::vector<std::pair<int, StoreValue>>;

namespace store_internal {
class StoreCore;
}

class Store {
 public:
  // The file extension of store files, without the dot.
  static const char* fileExtension() { return "sqlite"; }

  // Opens a handle for the calling thread (the main queue when called on it). Null on
  // any failure, with the reason in *error when given.
  static std::shared_ptr<Store> open(const StoreConfiguration& configuration,
                                     std::optional<Error>* error = nullptr);
  // Opens a handle for `queue`; call it on that queue. Notifications are delivered there.
  static std::shared_ptr<Store> open(const StoreConfiguration& configuration,
                                     std::shared_ptr<DispatchQueue> queue,
                                     std::optional<Error>* error = nullptr);

  explicit Store(std::shared_ptr<store_internal::StoreCore> core);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const StoreConfiguration& configuration() const;

  // Runs `block` in one IMMEDIATE write transaction and commits it. Nested calls run
  // inside the outer transaction (and return none). An exception from the block rolls
  // the transaction back and propagates.
  std::optional<Error> write(const std::function<void()>& block);
  bool isInWriteTransaction() const;

  // Runs `body`, whose write() calls commit together in one transaction at its end,
  // each in a savepoint of its own: a write that fails rolls back alone and returns its
  // own error as it would by itself; observers see one change set for all of them.
  // Returns the failure of the group's commit, or of its transaction when SQLite gave it
  // up (then nothing of it is committed, writes after the loss return that failure, and
  // the caller may run the writes again one by one). Mutations between the writes are
  // outside a write. Inside a write, `body` joins it.
  std::optional<Error> groupWrites(const std::function<void()>& body);
  // As groupWrites(), but without a savepoint for each write, for writes that seldom
  // fail: the first write that fails gives up the group (nothing of it is committed,
  // that write and every later one return the failure) and sets `writeFailed`; the
  // caller may then run the writes again with groupWrites(). A savepoint costs a copy
  // of each page its write changes that an earlier write of the group changed too.
  std::optional<Error> groupWritesWhole(const std::function<void()>& body, bool& writeFailed);

  // Import (in a write): inserts when the primary key is new, else updates. Keys that
  // name no property are ignored; missing keys keep stored values on update and take
  // defaults on insert; JSON null on an optional property stores none (on a JSON-kind
  // property it stores the JSON null value). Values by kind: strings; booleans (or 0/1);
  // integers; numbers; dates as ISO-8601 service text or seconds since 1970; bytes as
  // JSON binary; JSON kind any value; string lists as arrays of strings; links as an
  // object (imported into the target class), the target's primary key, or null.
  // Rejected input returns null with the error and writes nothing of that record.
  std::shared_ptr<StoreObject> createOrUpdate(const std::string& className,
                                              const nlohmann::json& values,
                                              StoreUpdatePolicy policy = StoreUpdatePolicy::all,
                                              std::optional<Error>* error = nullptr);
  // The same, writing `alsoSet` in the same row write (each counts as a present key; a
  // value of the wrong kind, or for the primary key, rejects the record).
  std::shared_ptr<StoreObject> createOrUpdate(const std::string& className,
                                              const nlohmann::json& values,
                                              StoreUpdatePolicy policy, const StoreAlsoSet& alsoSet,
                                              std::optional<Error>* error = nullptr);
  template <class T>
  std::shared_ptr<T> createOrUpdate(const nlohmann::json& values,
                                    StoreUpdatePolicy policy = StoreUpdatePolicy::all,
                                    std::optional<Error>* error = nullptr) {
    return std::dynamic_pointer_cast<T>(
        createOrUpdate(T::storeSchema().className, values, policy, error));
  }

  // Makes an unmanaged record managed (in a write). Without `update`, a stored primary
  // key is an error; with it, the stored record is updated with the record's values.
  std::optional<Error> add(const std::shared_ptr<StoreObject>& object,
                           std::optional<StoreUpdatePolicy> update = std::nullopt);

  // Deletes (in a write); links to deleted records become none.
  std::optional<Error> deleteObject(const StoreObject& object);
  std::optional<Error> deleteObjects(const StoreResults& results);
  std::optional<Error> deleteAllObjects();

  // All rows of a class (invalid results for a class the store lacks).
  StoreResults objects(const std::string& className) const;
  template <class T>
  StoreResults objects() const {
    return objects(T::storeSchema().className);
  }
  std::shared_ptr<StoreObject> objectForPrimaryKey(const std::string& className,
                                                   const StoreValue& key) const;
  template <class T>
  std::shared_ptr<T> objectForPrimaryKey(const StoreValue& key) const {
    return std::dynamic_pointer_cast<T>(objectForPrimaryKey(T::storeSchema().className, key));
  }
  size_t count(const std::string& className) const;
  template <class T>
  size_t count() const {
    return count(T::storeSchema().className);
  }

  // Leaves nothing of deleted records in any of the file's files: rewrites the file
  // without the space they held (VACUUM), copies the WAL into it and empties the WAL (a
  // truncating checkpoint). Outside a write; waits up to the busy timeout for the writes
  // and reads of other handles. For logout, which must leave no page of the user behind.
  std::optional<Error> compact();

  // Delivers the notifications of commits that arrived since the last refresh, now.
  void refresh();

  // The receiver of failed writes of kivTransactionWithBlock; weak.
  std::shared_ptr<AsyncErrorSender> errorDelegate() const { return errorDelegate_.lock(); }
  void setErrorDelegate(std::weak_ptr<AsyncErrorSender> delegate) {
    errorDelegate_ = std::move(delegate);
  }

  store_internal::StoreCore* core() const { return core_.get(); }

 private:
  std::shared_ptr<store_internal::StoreCore> core_;
  std::weak_ptr<AsyncErrorSender> errorDelegate_;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_STORE_STORE_H_
