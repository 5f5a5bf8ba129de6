#ifndef KIV_PLATFORM_STORE_INTERNAL_FILE_COORDINATOR_H_
#define KIV_PLATFORM_STORE_INTERNAL_FILE_COORDINATOR_H_

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/platform/store/internal/table_changes.h"

namespace kiv {
class DispatchQueue;
}

namespace kiv::store_internal {

class StoreCore;

// One per file in the process: orders commits, numbers them, and hands each commit's
// changes to every open handle of the file that has observers.
class FileCoordinator : public std::enable_shared_from_this<FileCoordinator> {
 public:
  static std::shared_ptr<FileCoordinator> forPath(const std::string& canonicalPath);
  ~FileCoordinator();

  std::mutex mutex;                  // held around COMMIT + publish, and snapshot starts
  std::atomic<uint64_t> version{1};  // committed version of the file
  std::vector<std::weak_ptr<StoreCore>> handles;  // guarded by mutex

  // The largest row key any handle of the process has handed out in the table of
  // `className`. A write that rolls back takes SQLite's AUTOINCREMENT counter back with
  // it, while its keys may be held by records and results: new rows take keys above
  // both this and the counter, so that no key is handed out twice.
  std::shared_ptr<std::atomic<int64_t>> lastKey(const std::string& className);

  // With `mutex` held: numbers the commit and queues it for observing handles; returns
  // the handles whose refresh must be scheduled. Every handle it had to lock is put in
  // `keepAlive`, to be released only after unlocking (a last release destroys the
  // handle, which takes `mutex`).
  std::vector<std::shared_ptr<StoreCore>> publishLocked(
      ChangeMap&& changes, std::vector<std::shared_ptr<StoreCore>>& keepAlive);

  // Checkpoints. A handle's commit never copies the WAL back into the file itself (that
  // copy and its fsync would stall the commit, and the writes waiting behind it): its
  // WAL hook calls walGrew(), and for every kCheckpointFrames frames the WAL grows a
  // checkpoint runs on a queue of its own, through a connection opened for it: a
  // passive copy, then a restart of the WAL when nothing else is under way. Small
  // copies: the kernel's write-back of each one's sync holds a CPU for less time.
  static constexpr int kCheckpointFrames = 250;
  // A checkpoint copies up to kCopyPasses times, until nothing was committed during a
  // copy; a WAL of kWalLimitFrames frames (40 MiB of 4 KiB pages) is restarted even when
  // something was, waiting up to kLimitWait ms for the write under way as long as no more
  // than kRestartFrames frames were committed since the copy.
  static constexpr int kCopyPasses = 3;
  static constexpr int kWalLimitFrames = 10000;
  static constexpr int kRestartFrames = 256;
  static constexpr int kLimitWait = 200;
  void watchWal(sqlite3* db);
  // Held by a checkpoint while its connection is open, and by a handle while it closes,
  // so that the last handle to close is the file's last connection (SQLite then copies
  // the rest of the WAL into the file and removes it).
  std::mutex checkpointMutex;
  // Checkpoints run at background priority: the last handle's close, which waits for one
  // under way, stops it first and copies what is left itself.
  void stopCheckpoint();

 private:
  void walGrew(int frames);
  void checkpoint();

  std::string path_;
  std::unordered_map<std::string, std::shared_ptr<std::atomic<int64_t>>> lastKeys_;  // by mutex
  std::atomic<bool> checkpointScheduled_{false};
  std::atomic<int> walFrames_{0};              // the WAL's length after the last commit
  std::atomic<int> checkpointRequestedAt_{0};  // the WAL's length when one was last asked for
  std::shared_ptr<DispatchQueue> checkpointQueue_;
  std::mutex runningMutex_;           // guards running_ and what stopCheckpoint() reads
  sqlite3* running_ = nullptr;        // the connection of the checkpoint under way
  std::atomic<uint64_t> stops_{0};    // stopCheckpoint() calls so far
};

}  // namespace kiv::store_internal

#endif  // KIV_PLATFORM_STORE_INTERNAL_FILE_COORDINATOR_H_
