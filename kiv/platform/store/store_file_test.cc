// The store file itself: its modes, files that are damaged or no longer what their
// schema record says, and corruption that SQLite finds while the file is in use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kiv/platform/store/store.h"
#include "kiv/platform/store/store_test_records.h"
#include "tests/support/main_queue_wait.h"

namespace kiv {
namespace {

using testing::TempDir;
using testing::testConfiguration;
using testing::TestUser;

void runRaw(const std::string& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  sqlite3_busy_timeout(raw, 5000);
  EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(raw);
}

int64_t rawInt(const std::string& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) return -1;
  sqlite3_stmt* stmt = nullptr;
  int64_t value = -1;
  if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    value = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
  return value;
}

void storeUsers(const StoreConfiguration& config, std::vector<std::string> ids) {
  auto store = Store::open(config);
  ASSERT_TRUE(store);
  ASSERT_FALSE(store->write([&] {
    for (const auto& id : ids) store->createOrUpdate<TestUser>({{"userId", id}});
  }));
}

// A file whose schema record or tables are not what the record says is a mismatch:
// made anew when the configuration allows it, refused with a mismatch otherwise.
TEST(StoreFileTest, ADamagedSchemaIsAMismatch) {
  struct Case {
    const char* name;
    const char* damage;
  };
  const std::vector<Case> cases = {
      {"a NULL schema record", "UPDATE _kiv_meta SET value = NULL"},
      {"no schema record", "DELETE FROM _kiv_meta"},
      {"no meta table", "DROP TABLE _kiv_meta"},
      {"a table missing", "DROP TABLE TestFlag"},
      {"a column missing", "ALTER TABLE TestUser DROP COLUMN membership"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto config = testConfiguration(dir.file("s.sqlite"));
    storeUsers(config, {"u1", "u2"});
    runRaw(config.path, c.damage);

    config.deleteIfMigrationNeeded = false;
    std::optional<Error> error;
    EXPECT_FALSE(Store::open(config, &error)) << c.name;
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->code, static_cast<int64_t>(StoreErrorCode::schemaMismatch)) << c.name;

    config.deleteIfMigrationNeeded = true;
    auto store = Store::open(config, &error);
    ASSERT_TRUE(store) << c.name << ": " << *error;
    EXPECT_EQ(store->count<TestUser>(), 0u) << c.name;
    EXPECT_FALSE(store->write([&] {
      store->createOrUpdate<TestUser>({{"userId", "new"}});
    })) << c.name;
    store.reset();
    store = Store::open(config);
    ASSERT_TRUE(store) << c.name;
    EXPECT_EQ(store->count<TestUser>(), 1u) << c.name;
  }
}

// Zeroes the page that holds the user table's rows, as a failed disk would.
void zeroUserTable(const std::string& path) {
  const int64_t page = rawInt(path, "SELECT rootpage FROM sqlite_master WHERE name = 'TestUser'");
  const int64_t pageSize = rawInt(path, "PRAGMA page_size");
  ASSERT_GT(page, 1);
  ASSERT_GT(pageSize, 0);
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::vector<char> zeros(static_cast<size_t>(pageSize), 0);
  EXPECT_EQ(::pwrite(fd, zeros.data(), zeros.size(), (page - 1) * pageSize),
            static_cast<ssize_t>(zeros.size()));
  ::close(fd);
}

// Corruption found while the file is in use reaches the caller as SQLite's error, and
// the next open starts the file afresh (the data store is a cache of the service).
TEST(StoreFileTest, CorruptionFoundInUseIsReportedAndTheNextOpenStartsAfresh) {
  TempDir dir;
  auto config = testConfiguration(dir.file("s.sqlite"));
  storeUsers(config, {"u1", "u2", "u3"});
  ASSERT_FALSE(std::filesystem::exists(config.path + "-wal"));  // all of it in the file
  zeroUserTable(config.path);

  {
    auto store = Store::open(config);
    ASSERT_TRUE(store);  // the schema pages are whole
    auto error = store->write([&] {
      store->createOrUpdate<TestUser>({{"userId", "u1"}, {"flagCount", 2}});
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "sqlite");
    EXPECT_EQ(error->code & 0xff, SQLITE_CORRUPT);
    // A second handle of this process keeps the file while the first is open.
    auto second = Store::open(config);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->write([&] {
      second->createOrUpdate<TestUser>({{"userId", "u2"}, {"flagCount", 2}});
    }));
  }

  auto store = Store::open(config);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->count<TestUser>(), 0u);
  EXPECT_FALSE(store->write([&] { store->createOrUpdate<TestUser>({{"userId", "u1"}}); }));
  EXPECT_EQ(store->count<TestUser>(), 1u);
  store.reset();
  store = Store::open(config);  // started afresh once, not at every open
  ASSERT_TRUE(store);
  EXPECT_EQ(store->count<TestUser>(), 1u);
}

// Where the configuration forbids deleting, the file is opened as it is.
TEST(StoreFileTest, CorruptionIsNotResetWhereDeletionIsNotAllowed) {
  TempDir dir;
  auto config = testConfiguration(dir.file("s.sqlite"));
  config.deleteIfMigrationNeeded = false;
  storeUsers(config, {"u1"});
  zeroUserTable(config.path);
  {
    auto store = Store::open(config);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->write([&] {
      store->createOrUpdate<TestUser>({{"userId", "u1"}, {"flagCount", 2}});
    }));
  }
  auto store = Store::open(config);
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->write([&] {
    store->createOrUpdate<TestUser>({{"userId", "u1"}, {"flagCount", 2}});
  }));
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// No commit copies the WAL back into the file, so something else must: with the handle
// still open and no write since, the file itself comes to hold what thousands of WAL
// frames held (else the WAL would grow for as long as the app runs).
TEST(StoreFileTest, AGrownWalIsCopiedIntoTheFileWhileTheHandleIsOpen) {
  TempDir dir;
  auto config = testConfiguration(dir.file("s.sqlite"));
  auto store = Store::open(config);
  ASSERT_TRUE(store);
  const std::string padding(400, 'x');
  for (int commit = 0; commit < 300; ++commit) {
    ASSERT_FALSE(store->write([&] {
      for (int i = 0; i < 20; ++i) {
        store->createOrUpdate<TestUser>(
            {{"userId", std::to_string(commit) + "-" + std::to_string(i) + padding}});
      }
    }));
  }
  auto fileSize = [&] { return std::filesystem::file_size(config.path); };
  EXPECT_TRUE(testing::waitFor([&] { return fileSize() > 2'000'000; })) << fileSize();
  EXPECT_EQ(store->count<TestUser>(), 6000u);
}

// The store file with its -wal and -shm is readable by the user alone, whatever the
// umask, whether the library makes the files or finds them made wider by an earlier
// version.
TEST(StoreFileTest, TheFilesAreTheUsersAlone) {
  struct Case {
    const char* name;
    mode_t umask;
    mode_t earlierMode;  // 0: no earlier files
  };
  const std::vector<Case> cases = {
      {"new files, umask 022", 022, 0},
      {"new files, umask 0", 0, 0},
      {"files made 0644 before", 022, 0644},
      {"files made 0666 before", 0, 0666},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto config = testConfiguration(dir.file("s.sqlite"));
    const mode_t saved = ::umask(c.umask);
    std::shared_ptr<Store> earlier;
    if (c.earlierMode) {
      earlier = Store::open(config);
      ASSERT_TRUE(earlier) << c.name;
      ASSERT_FALSE(earlier->write([&] { earlier->createOrUpdate<TestUser>({{"userId", "u1"}}); }));
      for (const char* suffix : {"", "-wal", "-shm"})
        ASSERT_EQ(::chmod((config.path + suffix).c_str(), c.earlierMode), 0) << c.name;
    }
    auto store = Store::open(config);
    ::umask(saved);
    ASSERT_TRUE(store) << c.name;
    ASSERT_FALSE(store->write([&] { store->createOrUpdate<TestUser>({{"userId", "u2"}}); }));
    for (const char* suffix : {"", "-wal", "-shm"}) {
      ASSERT_TRUE(std::filesystem::exists(config.path + suffix)) << c.name << suffix;
      EXPECT_EQ(modeOf(config.path + suffix), 0600u) << c.name << suffix;
    }
  }
}

}  // namespace
}  // namespace kiv
