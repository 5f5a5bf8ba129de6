#ifndef KIV_PLATFORM_STORE_INTERNAL_FILE_COORDINATOR_H_
#define KIV_PLATFORM_STORE_INTERNAL_FILE_COORDINATOR_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kiv/platform/store/internal/table_changes.h"

namespace kiv::store_internal {

class StoreCore;

// One per file in the process: orders commits, numbers them, and hands each commit's
// changes to every open handle of the file that has observers.
class FileCoordinator {
 public:
  static std::shared_ptr<FileCoordinator> forPath(const std::string& canonicalPath);

  std::mutex mutex;                  // held around COMMIT + publish, and snapshot starts
  std::atomic<uint64_t> version{1};  // committed version of the file
  std::vector<std::weak_ptr<StoreCore>> handles;  // guarded by mutex

  // With `mutex` held: numbers the commit and queues it for observing handles; returns
  // the handles whose refresh must be scheduled. Every handle it had to lock is put in
  // `keepAlive`, to be released only after unlocking (a last release destroys the
  // handle, which takes `mutex`).
  std::vector<std::shared_ptr<StoreCore>> publishLocked(
      ChangeMap&& changes, std::vector<std::shared_ptr<StoreCore>>& keepAlive);
};

}  // namespace kiv::store_internal

#endif  // KIV_PLATFORM_STORE_INTERNAL_FILE_COORDINATOR_H_
