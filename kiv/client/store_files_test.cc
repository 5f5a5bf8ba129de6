#include "kiv/client/store_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "kiv/platform/store/store_test_records.h"
#include "tests/support/planted_files.h"

namespace kiv {
namespace {

class StoreFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CACHE_HOME");
    if (old) saved_ = old;
    ::setenv("XDG_CACHE_HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_CACHE_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
  }
  testing::TempDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(StoreFilesTest, FolderPerKeyInTheCachesDirectory) {
  EXPECT_EQ(userCachesDirectory(), dir_.path());
  std::string folder = clientDirectoryWithApiKey("key123");
  EXPECT_EQ(folder, dir_.path() + "/com.kiv.sdk.key123");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(clientDirectoryWithApiKey("key123"), folder);  // made once, found again
  // A key of one space is accepted; its folder name ends in a space.
  EXPECT_EQ(clientDirectoryWithApiKey(" "), dir_.path() + "/com.kiv.sdk. ");
  EXPECT_EQ(dataStorePathInDirectory(folder), folder + "/store.sqlite");
  EXPECT_EQ(authStorePathInDirectory(folder), folder + "/auth.sqlite");
  ::setenv("XDG_CACHE_HOME", "relative/path", 1);
  const char* home = std::getenv("HOME");
  if (home) {
    EXPECT_EQ(userCachesDirectory(), std::string(home) + "/.cache");
  }
}

TEST_F(StoreFilesTest, NoKeyLeavesTheCachesFolder) {
  EXPECT_EQ(apiKeyPathComponent("AbC-_~ 09.x"), "AbC-_~ 09.x");
  EXPECT_EQ(apiKeyPathComponent("a/b"), "a%2Fb");
  EXPECT_EQ(apiKeyPathComponent("100%"), "100%25");
  EXPECT_EQ(apiKeyPathComponent(std::string("a\0b", 3)), "a%00b");
  EXPECT_EQ(apiKeyPathComponent(".hidden"), "%2Ehidden");
  EXPECT_EQ(apiKeyPathComponent("../../etc"), "%2E.%2F..%2Fetc");
  // Distinct keys keep distinct folders.
  EXPECT_NE(apiKeyPathComponent("a/b"), apiKeyPathComponent("a%2Fb"));
  for (std::string key : {"../../escape", "/abs", "..", "a/../../b", "%2F..%2F"}) {
    std::filesystem::path folder = clientDirectoryWithApiKey(key);
    EXPECT_EQ(folder.parent_path(), std::filesystem::path(dir_.path())) << key;
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << key;
  }
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::path(dir_.path()).parent_path() / "escape"));
}

TEST_F(StoreFilesTest, TheKeyFolderIsOwnerOnly) {
  testing::UsualUmask umask;
  using testing::modeOf;
  // A caches directory that does not exist yet is made owner-only along with it.
  const std::string caches = dir_.path() + "/made/cache";
  ::setenv("XDG_CACHE_HOME", caches.c_str(), 1);
  EXPECT_EQ(modeOf(clientDirectoryWithApiKey("new")), 0700u);
  EXPECT_EQ(modeOf(caches), 0700u);
  EXPECT_EQ(modeOf(dir_.path() + "/made"), 0700u);

  // One the user made is theirs: it keeps its mode, while a key folder an earlier
  // version left open to everyone is narrowed when the client opens it.
  ::setenv("XDG_CACHE_HOME", dir_.path().c_str(), 1);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const std::string old = dir_.path() + "/com.kiv.sdk.old";
  ASSERT_EQ(::mkdir(old.c_str(), 0755), 0);
  EXPECT_EQ(clientDirectoryWithApiKey("old"), old);
  EXPECT_EQ(modeOf(old), 0700u);
  EXPECT_EQ(modeOf(dir_.path()), 0755u);
}

TEST_F(StoreFilesTest, OpensTheDataAndAuthStores) {
  std::string folder = clientDirectoryWithApiKey("k");
  auto data =
      initializeDataStoreAtURL(dataStorePathInDirectory(folder),
                               StoreConfiguration::classes<testing::TestFlag, testing::TestUser>());
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->configuration().deleteIfMigrationNeeded);
  data->write([&] { data->createOrUpdate<testing::TestUser>({{"userId", "u"}}); });
  auto auth = initializeAuthStoreAtURL(authStorePathInDirectory(folder),
                                       testing::TestUserV2::storeSchema());
  ASSERT_TRUE(auth);
  EXPECT_TRUE(std::filesystem::exists(folder + "/store.sqlite"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/auth.sqlite"));
  // A second open of the same file shares its records.
  auto again =
      initializeDataStoreAtURL(dataStorePathInDirectory(folder),
                               StoreConfiguration::classes<testing::TestFlag, testing::TestUser>());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->count<testing::TestUser>(), 1u);
  data.reset();
  again.reset();
  // The data file opened with other classes is made anew.
  auto replaced =
      initializeStoreAtURL(dataStorePathInDirectory(folder), {&testing::TestUserV2::storeSchema()});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->count<testing::TestUserV2>(), 0u);
  EXPECT_FALSE(initializeStoreAtURL(dir_.path() + "/missing/dir/x.sqlite",
                                    {&testing::TestUserV2::storeSchema()}));
}

}  // namespace
}  // namespace kiv
