#ifndef KIV_TESTS_SUPPORT_FULL_DISK_H_
#define KIV_TESTS_SUPPORT_FULL_DISK_H_

// A disk that fills up, for the tests of failed store writes: while a FullDisk lives,
// every write to a WAL file under its folder fails as a full disk fails it (SQLITE_FULL),
// so commits of the stores there fail; reads and everything else go on as usual. It works
// through an SQLite file system layer that passes everything on to the usual one and is
// made the default before the stores are opened (makeDefault()).

#include <string>

namespace kiv::testing {

class FullDisk {
 public:
  // Puts the layer in place as SQLite's default; store handles opened from then on go
  // through it. Call before opening the stores a test fills; harmless to call again.
  static void makeDefault();

  explicit FullDisk(std::string folder);
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  // How many writes failed so far.
  static int failedWrites();
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_FULL_DISK_H_
