#ifndef KIV_LIVE_DATA_BACKGROUND_STORE_WRITER_H_
#define KIV_LIVE_DATA_BACKGROUND_STORE_WRITER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "kiv/platform/dispatch/dispatch_queue.h"
#include "kiv/platform/store/store.h"

namespace kiv {

// The background writes of one data-store file (what KivClient::
// kivAsyncBackgroundStoreTransaction runs on): one serial queue per file, labelled
// KivQueue::storeQueueName(), and one store handle opened on that queue with the file's
// configuration at the first write and kept for the next ones. No order between writes
// is promised to callers; one serial queue keeps writes of server events and their
// rollbacks in the order they were submitted all the same.
//
// Operations that are waiting when the queue comes to them run together, and take in
// those queued meanwhile each time they reach their last one, until they have run for
// kGroupTime (what was taken in then runs whole, so a large batch may run longer):
// their writes commit in one transaction, so that observers see one change set, and
// what the operations post to the main queue is posted once the group has committed
// (their completions run after their writes are durable, as before). A write that fails
// returns its own error as it would alone, and takes back only its own changes: the
// group first runs without a savepoint for each write (Store::groupWritesWhole), and when
// a write fails, nothing of that run counts and the group runs again with one
// (Store::groupWrites). When the group cannot commit, nothing of it is, and each
// operation runs again by itself. An operation may so run more than once: what counts is
// what its last run writes and posts to the main queue (in a group, a copy of the
// operation runs each time).
//
// What a completion promises: it runs after its write has committed. The file is in WAL
// mode with synchronous=NORMAL, so a committed write survives a crash or kill of the
// app (the WAL is in the operating system's hands), but not a power loss or a crash of
// the operating system, which may take back the last commits (never damaging the file).
class KivBackgroundStoreWriter : public std::enable_shared_from_this<KivBackgroundStoreWriter> {
 public:
  using Operation = std::function<void(Store* store)>;

  // The writer of the file that `configuration` names, shared while anyone holds it.
  static std::shared_ptr<KivBackgroundStoreWriter> forConfiguration(
      const StoreConfiguration& configuration);

  explicit KivBackgroundStoreWriter(StoreConfiguration configuration);
  ~KivBackgroundStoreWriter();

  // Returns at once; `operation` runs later on the writer's queue with the handle, or
  // with null when the file could not be opened. It does its own writing (as a rule with
  // kivTransactionWithBlock) and posts its results to the main queue itself. An
  // operation dropped by dropQueuedOperations() never runs (its completion is never
  // called) and is released on the main queue.
  void async(Operation operation);

  // Logout's first step: every operation queued so far that has not started is dropped.
  // Operations queued later run as usual. Returns at once.
  void dropQueuedOperations();
  // Waits until every operation queued before this call has run or been dropped; after
  // dropQueuedOperations() that is the one running at most. Not on the writer's queue.
  void drain();

  DispatchQueue& queue() { return *queue_; }

 private:
  struct Waiting {
    Operation operation;
    uint64_t epoch;
  };
  // A group takes in the operations that wait when it starts and those queued while it
  // runs, until it has run this long: the longer a group, the fewer pages each write
  // adds to the WAL, but the first completion of a group waits for its commit.
  static constexpr std::chrono::milliseconds kGroupTime{100};

  // On queue_: runs the waiting operations, in groups, until none is left.
  void runWaiting();
  void runGroup(std::vector<Waiting>& group);
  // Moves waiting operations to the end of `group`; answers whether there were any.
  bool takeWaiting(std::vector<Waiting>& group);
  // Runs one operation unless logout dropped it; with `mayRunAgain`, a copy of it, and
  // the operation stays as it was.
  void runOne(Waiting& waiting, bool mayRunAgain);

  StoreConfiguration configuration_;
  std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<Store> store_;  // used only on queue_
  // Bumped by dropQueuedOperations(); an operation runs only in the epoch it was queued in.
  std::atomic<uint64_t> epoch_{0};
  std::mutex mutex_;  // guards waiting_ and scheduled_
  std::vector<Waiting> waiting_;
  bool scheduled_ = false;  // a runWaiting() is queued and has not yet taken the last ones
};

}  // namespace kiv

#endif  // KIV_LIVE_DATA_BACKGROUND_STORE_WRITER_H_
