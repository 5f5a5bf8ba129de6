// Checkpoints of a file's WAL, off the path of its commits.

#include <algorithm>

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
  if (frames < kCheckpointFrames || checkpointScheduled_.exchange(true)) return;
  std::weak_ptr<FileCoordinator> weak = weak_from_this();
  checkpointQueue_->async([weak] {
    if (auto coordinator = weak.lock()) coordinator->checkpoint();
  });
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
  if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
      SQLITE_OK) {
    // A connection finds the WAL only with its first read; a checkpoint before that
    // copies nothing. Passive: copies what no reader still needs, waiting for no one.
    if (sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) ==
        SQLITE_OK)
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
}

}  // namespace kiv::store_internal
