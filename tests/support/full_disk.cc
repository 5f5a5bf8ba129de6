/*
 * Simulates a full disk by registering a default SQLite VFS that wraps the previous default.
 * Opening a file places a small record in front of the usual file, and the method table forwards
 * each call to that file, except that writes to a write-ahead log under a listed folder fail with
 * SQLITE_FULL. FullDisk objects fill and empty the folder list, which the write path reads under
 * the same mutex.
 */
#include "tests/support/full_disk.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

namespace kiv::testing {

namespace {

std::mutex foldersMutex;
std::vector<std::string> fullFolders;  // guarded by foldersMutex
// Counts for the whole process and is not reset when a FullDisk ends.
std::atomic<int> failed{0};

bool isFull(const std::string& path) {
  std::lock_guard<std::mutex> lock(foldersMutex);
  return std::any_of(fullFolders.begin(), fullFolders.end(), [&](const std::string& folder) {
    // A prefix test: with the folder "/tmp/a", the file "/tmp/a/store-wal" matches, and so do
    // files in subfolders.
    return path.compare(0, folder.size(), folder) == 0;
  });
}

// The file as this layer hands it to SQLite: the usual file follows it in the same block.
struct LayerFile {
  // Must stay the first member: SQLite passes a pointer to it, which the functions below cast back
  // to LayerFile.
  sqlite3_file base;
  sqlite3_file* real;
  // Owned, and freed in layerClose. It is a pointer because SQLite supplies raw memory in which no
  // constructor runs.
  std::string* path;
  bool isWal;
};

sqlite3_vfs* realVfs = nullptr;

sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<LayerFile*>(file)->real; }
const sqlite3_io_methods* realMethods(sqlite3_file* file) { return real(file)->pMethods; }

int layerClose(sqlite3_file* file) {
  auto* f = reinterpret_cast<LayerFile*>(file);
  int rc = f->real->pMethods->xClose(f->real);
  delete f->path;
  f->path = nullptr;
  return rc;
}

int layerWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  auto* f = reinterpret_cast<LayerFile*>(file);
  // Only the log is refused, so a commit in WAL mode fails while writes to the main database file
  // still pass. Returning before xWrite leaves the log untouched.
  if (f->isWal && isFull(*f->path)) {
    failed.fetch_add(1);
    return SQLITE_FULL;
  }
  return f->real->pMethods->xWrite(f->real, data, amount, offset);
}

// The entries are positional and must follow the order of sqlite3_io_methods. Version 3 announces
// the shared-memory calls, which WAL mode normally needs, and the fetch calls.
const sqlite3_io_methods layerMethods = {
    3,
    layerClose,
    [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) {
      return realMethods(f)->xRead(real(f), d, n, o);
    },
    layerWrite,
    [](sqlite3_file* f, sqlite3_int64 size) { return realMethods(f)->xTruncate(real(f), size); },
    [](sqlite3_file* f, int flags) { return realMethods(f)->xSync(real(f), flags); },
    [](sqlite3_file* f, sqlite3_int64* size) { return realMethods(f)->xFileSize(real(f), size); },
    [](sqlite3_file* f, int lock) { return realMethods(f)->xLock(real(f), lock); },
    [](sqlite3_file* f, int lock) { return realMethods(f)->xUnlock(real(f), lock); },
    [](sqlite3_file* f, int* out) { return realMethods(f)->xCheckReservedLock(real(f), out); },
    [](sqlite3_file* f, int op, void* arg) {
      return realMethods(f)->xFileControl(real(f), op, arg);
    },
    [](sqlite3_file* f) { return realMethods(f)->xSectorSize(real(f)); },
    [](sqlite3_file* f) { return realMethods(f)->xDeviceCharacteristics(real(f)); },
    [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      return realMethods(f)->xShmMap(real(f), page, size, extend, out);
    },
    [](sqlite3_file* f, int offset, int n, int flags) {
      return realMethods(f)->xShmLock(real(f), offset, n, flags);
    },
    [](sqlite3_file* f) { realMethods(f)->xShmBarrier(real(f)); },
    [](sqlite3_file* f, int deleteFlag) { return realMethods(f)->xShmUnmap(real(f), deleteFlag); },
    [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
      return realMethods(f)->xFetch(real(f), offset, amount, out);
    },
    [](sqlite3_file* f, sqlite3_int64 offset, void* p) {
      return realMethods(f)->xUnfetch(real(f), offset, p);
    },
};

int layerOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* f = reinterpret_cast<LayerFile*>(file);
  // SQLite calls xClose only when pMethods is set, even after a failed open. It is therefore set
  // below exactly when the usual file has its own methods and needs closing.
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  int rc = realVfs->xOpen(realVfs, name, f->real, flags, outFlags);
  if (f->real->pMethods) {
    f->path = new std::string(name ? name : "");
    f->isWal = (flags & SQLITE_OPEN_WAL) != 0;
    f->base.pMethods = &layerMethods;
  }
  return rc;
}

}  // namespace

void FullDisk::makeDefault() {
  static sqlite3_vfs* layer = [] {
    // Looked up before the layer is registered; afterwards the default would be the layer itself
    // and opening would call itself without end.
    realVfs = sqlite3_vfs_find(nullptr);
    auto* vfs = new sqlite3_vfs(*realVfs);
    // SQLite allocates this many bytes per file, so the block must hold the LayerFile and the
    // usual file behind it.
    vfs->szOsFile = static_cast<int>(sizeof(LayerFile)) + realVfs->szOsFile;
    vfs->zName = "kiv-full-disk";
    vfs->pNext = nullptr;
    vfs->xOpen = layerOpen;
    sqlite3_vfs_register(vfs, 1);
    return vfs;
  }();
  (void)layer;
}

FullDisk::FullDisk(std::string folder) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(folder, ec).string();
  std::lock_guard<std::mutex> lock(foldersMutex);
  fullFolders.push_back(folder);
  // Both spellings are listed because SQLite may open the file by its resolved path, for instance
  // when the folder is reached through a symbolic link. If resolving fails, only the given one is
  // used.
  if (!ec && canonical != folder) fullFolders.push_back(canonical);
}

FullDisk::~FullDisk() {
  std::lock_guard<std::mutex> lock(foldersMutex);
  // Empties the whole list, not just this object's entries, so lifetimes of FullDisk objects must
  // not overlap.
  fullFolders.clear();
}

int FullDisk::failedWrites() { return failed.load(); }

}  // namespace kiv::testing
