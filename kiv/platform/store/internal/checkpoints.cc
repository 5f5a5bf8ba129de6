// Checkpoints of a file's WAL, off the path of its commits.

#include <algorithm>
#include <chrono>
#include <thread>

#include "kiv/platform/dispatch/dispatch_queue.h"
#include "kiv/platform/store/internal/file_coordinator.h"
#include "kiv/platform/store/internal/store_core.h"

namespace kiv::store_internal {

FileCoordinator::~FileCoordinator() = default;

void FileCoordinator::watchWal(sqlite3* db) {
  sqlite3_wal_hook(
      db,
      [](void* context, sqlite3*, const char*, int frames) {
        static_cast<FileCoordinator*>(context)->walGrew(frames);
        return SQLITE_OK;
      },
      this);
}

void FileCoordinator::walGrew(int frames) {
  // Called inside a handle's COMMIT, with `mutex` held: nothing here may take it.
  // `frames` is the WAL's length, which starts again from nothing after a restart. A
  // checkpoint is asked for once per kCheckpointFrames new frames, not after every
  // commit of a WAL that could not be restarted yet.
  walFrames_.store(frames);
  int last = checkpointRequestedAt_.load();
  if (frames < last) last = 0;
  if (frames - last < kCheckpointFrames || checkpointScheduled_.exchange(true)) return;
  checkpointRequestedAt_.store(frames);
  std::weak_ptr<FileCoordinator> weak = weak_from_this();
  checkpointQueue_->async([weak] {
    if (auto coordinator = weak.lock()) coordinator->checkpoint();
  });
}

void FileCoordinator::stopCheckpoint() {
  std::lock_guard<std::mutex> lock(runningMutex_);
  stops_.fetch_add(1);
  // Stops the copy under way between two pages; SQLite clears this at its next call.
  if (running_) sqlite3_interrupt(running_);
}

void FileCoordinator::checkpoint() {
  // Commits from now on may ask for the next one.
  checkpointScheduled_.store(false);
  std::lock_guard<std::mutex> closing(checkpointMutex);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // With no handle left the file's last close has copied the WAL already.
    if (std::none_of(handles.begin(), handles.end(), [](auto& w) { return !w.expired(); })) return;
  }
  sqlite3* db = nullptr;
  uint64_t stops = 0;
  if (sqlite3_open_v2(path_.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) == SQLITE_OK) {
    {
      std::lock_guard<std::mutex> lock(runningMutex_);
      running_ = db;
      stops = stops_.load();
    }
    auto stopped = [&] { return stops_.load() != stops; };
    // A connection finds the WAL only with its first read; a checkpoint before that
    // copies nothing. Passive: copies what no reader still needs, waiting for no one.
    int logFrames = 0, copied = 0;
    bool complete = sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr,
                                 nullptr) == SQLITE_OK;
    // Once all is copied, the WAL still only starts again from its beginning when a write
    // begins before anything new was committed, which a steady stream of commits never
    // leaves room for: the WAL would grow without end. So it is restarted here when
    // nothing was committed during a copy, which costs no one anything (this connection
    // has no busy handler: while a write or a read is under way SQLite gives up at once,
    // and the next checkpoint tries again). Once the WAL has grown to kWalLimitFrames it
    // is restarted even so: the restart waits (up to kLimitWait) for the write and the
    // reads under way, copies what came
    // meanwhile and syncs the file while the handles' writes wait for it (a wait
    // of a write, never a delay between a commit and its observers).
    bool restarted = false;
    for (int pass = 0; complete && pass < kCopyPasses && !stopped(); ++pass) {
      complete = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames,
                                           &copied) == SQLITE_OK &&
                 logFrames > 0 && copied == logFrames;
      if (complete && walFrames_.load() == logFrames) {
        restarted = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr,
                                              nullptr) == SQLITE_OK;
        break;
      }
    }
    if (!restarted && logFrames >= kWalLimitFrames && !stopped()) {
      // Waits for the write under way only while what it commits stays small: a commit of
      // more would be copied and synced while the writes wait (a group of writes can add
      // thousands of frames); that is left to the next checkpoint's passive copy.
      struct Wait {
        FileCoordinator* coordinator;
        int logFrames;
        uint64_t stops;
        int polls = 0;
      } wait{this, logFrames, stops};
      sqlite3_busy_handler(
          db,
          [](void* context, int) -> int {
            auto* w = static_cast<Wait*>(context);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            return ++w->polls * 100 < kLimitWait * 1000 &&
                   w->coordinator->walFrames_.load() - w->logFrames <= kRestartFrames &&
                   w->coordinator->stops_.load() == w->stops;
          },
          &wait);
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    }
  }
  {
    std::lock_guard<std::mutex> lock(runningMutex_);
    running_ = nullptr;
  }
  sqlite3_close_v2(db);
}

}  // namespace kiv::store_internal
