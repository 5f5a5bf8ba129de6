/*
 * Runs the cache against real files in a temporary folder made for each test, with a fake clock in
 * place of waiting. Look-ups answer on the cache's own queue, so a helper passes the answer to the
 * main queue and runs that until it arrives. Since a cache queues its sweep when it is made and
 * its queue is serial, an answered look-up also shows that this sweep is done. Tests of the disk
 * tier drop one cache and make another on the same folder, which starts with empty memory.
 */
#include "kiv/platform/cache/object_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "kiv/platform/cache/internal/sha256.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "tests/support/planted_files.h"

namespace kiv {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

// A second value type, to show that one key space holds objects of several types.
template <>
struct CacheCodec<Point> {
  static constexpr std::string_view kTag = "test.point";
  static void encode(const Point& p, std::vector<uint8_t>& out) {
    uint8_t raw[8];
    // The fields are copied in the machine's own byte order, which is enough here because the same
    // process writes and reads them.
    std::memcpy(raw, &p.x, 4);
    std::memcpy(raw + 4, &p.y, 4);
    out.insert(out.end(), raw, raw + 8);
  }
  static std::shared_ptr<const Point> decode(std::span<const uint8_t> data) {
    // The copies below read exactly eight bytes, so any other length has to be refused first.
    if (data.size() != 8) return nullptr;
    auto p = std::make_shared<Point>();
    std::memcpy(&p->x, data.data(), 4);
    std::memcpy(&p->y, data.data() + 4, 4);
    return p;
  }
  static std::size_t cost(const Point&) { return sizeof(Point); }
};

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// This is 2,678,400 seconds. The expiry tests step to one second short of it and then exactly onto
// it.
constexpr auto kThirtyOneDays = std::chrono::seconds(31 * 24 * 3600);

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::shared_ptr<const Bytes> sharedBytes(std::string_view text) {
  return std::make_shared<const Bytes>(bytesOf(text));
}

// A file that cannot be opened gives an empty result, not an error.
Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
void writeFile(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Folders and links are listed as well as plain files, and the set makes comparisons independent
// of directory order.
std::set<std::string> filesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class ObjectCacheTest : public ::testing::Test {
 protected:
  // mkdtemp writes the name it chose into `pattern`, so the path is taken after the call.
  // `folder_` is only named here, which leaves making it to the cache.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kiv-cache-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    sandbox_ = pattern;
    folder_ = sandbox_ / "KivCache";
  }
  void TearDown() override { fs::remove_all(sandbox_); }

  // Caches on one folder share this fake clock, so ages need no waiting.
  std::unique_ptr<ObjectCache> makeCache(ObjectCache::Options options = {}) {
    // This replaces any clock in the options. The value is atomic because the cache's queue and
    // the test's threads may read it while the test advances it.
    options.now = [this] {
      return ObjectCache::SystemClock::time_point(std::chrono::seconds(now_.load()));
    };
    return std::make_unique<ObjectCache>("KivCache", folder_, std::move(options));
  }
  void advance(std::chrono::seconds by) { now_ += by.count(); }

  // Asks the cache and waits on the main queue for its answer.
  static CacheObject lookup(ObjectCache& cache, const std::string& key) {
    // The optional tells a miss from no answer: a miss sets it to an empty object, while a timeout
    // leaves it unset and fails the expectation below.
    std::optional<CacheObject> answer;
    cache.objectForKey(key, [&](CacheObject object) {
      MainQueue::shared().async([&, object] { answer = object; });
    });
    EXPECT_TRUE(MainQueue::shared().runUntil([&] { return answer.has_value(); }, 5s));
    return answer.value_or(CacheObject{});
  }
  // A miss, an object of another type and a stored empty value all come back as empty bytes, so
  // callers compare with non-empty values.
  static Bytes bytesAt(ObjectCache& cache, const std::string& key) {
    auto bytes = lookup(cache, key).as<Bytes>();
    return bytes ? *bytes : Bytes{};
  }

  // Names the file as the disk tier does, by the hexadecimal SHA-256 of the key's bytes. The two
  // must agree, or a check that a file is absent would pass for the wrong reason.
  fs::path fileFor(const std::string& key) const {
    auto digest =
        cache_internal::sha256({reinterpret_cast<const uint8_t*>(key.data()), key.size()});
    return folder_ / cache_internal::toHex(*digest);
  }

  // The cache is not told, so its memory entries stay and can be told apart from those it would
  // have to read from disk.
  void removeFilesBehindTheCache() {
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
  }

  fs::path sandbox_;
  fs::path folder_;
  std::atomic<int64_t> now_{1'700'000'000};
};

TEST_F(ObjectCacheTest, FindsStoredObjectsInMemoryThenOnDiskAndMissesOthers) {
  auto cache = makeCache();
  auto stored = sharedBytes("file body");
  cache->setObject(stored, "m1-large");

  // Memory hands back the very object; a new cache on the folder decodes the file.
  EXPECT_EQ(lookup(*cache, "m1-large").as<Bytes>(), stored);
  EXPECT_FALSE(lookup(*cache, "m2-large"));
  cache.reset();
  auto reopened = makeCache();
  auto fromDisk = lookup(*reopened, "m1-large").as<Bytes>();
  ASSERT_TRUE(fromDisk);
  // A different pointer with equal bytes shows that the object was decoded from the file and not
  // shared with the first cache.
  EXPECT_NE(fromDisk, stored);
  EXPECT_EQ(*fromDisk, *stored);

  struct stat info {};
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  auto names = filesIn(folder_);
  ASSERT_EQ(names.size(), 1u);
  ASSERT_EQ(::stat((folder_ / *names.begin()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ObjectCacheTest, ItsFolderAndTheFoldersItMakesAreOwnerOnly) {
  testing::UsualUmask umask;
  using testing::modeOf;
  // Missing parents are made with it.
  folder_ = sandbox_ / "key" / "KivCache";
  // The cache is dropped at once, since the checks look at what opening it leaves on disk.
  makeCache();
  EXPECT_EQ(modeOf(folder_), 0700u);
  EXPECT_EQ(modeOf(folder_.parent_path()), 0700u);
  // A folder left open to everyone by an earlier version is narrowed on open.
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  makeCache();
  EXPECT_EQ(modeOf(folder_), 0700u);
}

TEST_F(ObjectCacheTest, AnswersOnItsOwnQueue) {
  auto cache = makeCache();
  cache->setObject(sharedBytes("x"), "hit");
  for (const std::string key : {"hit", "miss"}) {
    std::optional<bool> onCacheQueue;
    cache->objectForKey(key, [&](CacheObject) {
      // Both halves matter: the block must run on the cache's queue, and that queue must not be
      // the main one.
      bool onQueue = cache->queue().isCurrent() && !MainQueue::shared().isCurrent();
      MainQueue::shared().async([&, onQueue] { onCacheQueue = onQueue; });
    });
    EXPECT_TRUE(MainQueue::shared().runUntil([&] { return onCacheQueue.has_value(); }, 5s));
    EXPECT_EQ(onCacheQueue, true) << key;
  }
}

TEST_F(ObjectCacheTest, OneKeyHoldsWhicheverTypeWasStoredLast) {
  ObjectCache::Options withPoints;
  withPoints.types = {&cacheTypeOf<Point>()};
  auto cache = makeCache(withPoints);
  cache->setObject(sharedBytes("file"), "m1-large");
  // The second store has to replace the first in both tiers. The look-up below is answered from
  // memory, and the reopened cache further down checks the file.
  cache->setObject(std::make_shared<const Point>(Point{3, 4}), "m1-large");

  auto object = lookup(*cache, "m1-large");
  EXPECT_FALSE(object.as<Bytes>());
  ASSERT_TRUE(object.as<Point>());
  cache.reset();

  auto reopened = makeCache(withPoints);
  auto point = lookup(*reopened, "m1-large").as<Point>();
  ASSERT_TRUE(point);
  EXPECT_EQ(point->x, 3);
  EXPECT_EQ(point->y, 4);
  reopened.reset();

  // A cache that does not know the type finds nothing, rather than something wrong.
  auto bytesOnly = makeCache();
  EXPECT_FALSE(lookup(*bytesOnly, "m1-large"));
}

TEST_F(ObjectCacheTest, MemoryTierKeepsTheMostRecentlyUsedWithinItsLimits) {
  ObjectCache::Options small;
  small.memoryCountLimit = 2;
  small.memoryCostLimit = 10;
  auto cache = makeCache(small);
  cache->setObject(sharedBytes("a"), "a");
  cache->setObject(sharedBytes("b"), "b");
  EXPECT_TRUE(lookup(*cache, "a"));  // a is now more recent than b
  // This makes three entries against a limit of two. The order is c, a, b, so b is dropped;
  // without the look-up above it would have been a.
  cache->setObject(sharedBytes("c"), "c");
  cache->setObject(sharedBytes("eleven byte"), "big");  // costs more than the whole tier

  removeFilesBehindTheCache();  // what is still found comes from memory
  EXPECT_EQ(bytesAt(*cache, "a"), bytesOf("a"));
  EXPECT_EQ(bytesAt(*cache, "c"), bytesOf("c"));
  EXPECT_FALSE(lookup(*cache, "b"));
  EXPECT_FALSE(lookup(*cache, "big"));
}

TEST_F(ObjectCacheTest, EntriesExpireInBothTiersAndAreRemoved) {
  auto cache = makeCache();
  cache->setDiskAgeLimit(kThirtyOneDays);
  EXPECT_EQ(cache->diskAgeLimit(), kThirtyOneDays);
  cache->setObject(sharedBytes("old"), "k");

  // With the entry stored at T, the cutoff is now T - 1s. An entry lives while its stored time is
  // later than the cutoff, so this one is still found.
  advance(kThirtyOneDays - 1s);
  EXPECT_TRUE(lookup(*cache, "k"));
  // The second cache has its own memory, so its look-up must read the file, which checks the same
  // boundary on disk.
  auto other = makeCache();
  other->setDiskAgeLimit(kThirtyOneDays);
  EXPECT_TRUE(lookup(*other, "k"));

  // The cutoff is now T itself, and an entry stored at the cutoff counts as expired.
  advance(1s);
  EXPECT_FALSE(lookup(*cache, "k"));  // from memory
  // The expired look-up went on from memory to disk and removed the file there, so this new
  // entry's file is the one left.
  other->setObject(sharedBytes("unrelated"), "keep");
  EXPECT_EQ(filesIn(folder_).size(), 1u) << "the expired file is removed";
  // This cache loaded the entry into its memory a second before expiry, but with the stored time
  // from the file and not the time of loading, so it expires here too.
  EXPECT_FALSE(lookup(*other, "k"));
}

TEST_F(ObjectCacheTest, SettingTheAgeLimitRemovesExpiredFilesNobodyAsksFor) {
  auto cache = makeCache();
  cache->setObject(sharedBytes("1"), "old1");
  cache->setObject(sharedBytes("2"), "old2");
  advance(kThirtyOneDays);
  cache->setObject(sharedBytes("3"), "fresh");
  cache.reset();

  auto reopened = makeCache();
  // The limit is not kept on disk, and the sweep queued at construction may run before it is set.
  // The sweep that this call queues is sure to see it.
  reopened->setDiskAgeLimit(kThirtyOneDays);
  EXPECT_TRUE(lookup(*reopened, "fresh"));  // answered after the queued clean-up
  EXPECT_EQ(filesIn(folder_).size(), 1u);
}

// The disk files stay within their total size: a store that passes it removes the
// entries stored longest ago first, those of an earlier run too, and an object whose
// file alone would pass it is not written.
TEST_F(ObjectCacheTest, DiskFilesStayWithinTheirTotalSizeOldestFirstOut) {
  const auto kilobyte = std::make_shared<const Bytes>(1000, 7);
  ObjectCache::Options options;
  options.diskSizeLimit = 3500;  // three such entries with their headers
  options.memoryCountLimit = 0;  // every look-up reads the disk
  {
    auto cache = makeCache(options);
    for (const std::string key : {"a", "b", "c"}) {
      cache->setObject(kilobyte, key);
      // Distinct stored times settle which entry is oldest, and so which one must go first.
      advance(1s);
    }
  }
  EXPECT_EQ(filesIn(folder_).size(), 3u);

  auto cache = makeCache(options);
  EXPECT_FALSE(lookup(*cache, "none"));  // answered once the sweep has counted the files
  EXPECT_GT(cache->diskSize(), 3000u);
  // Four values alone take 4000 bytes, past the limit of 3500, so one file must go. That is a, the
  // oldest, although an earlier cache wrote it.
  cache->setObject(kilobyte, "d");
  EXPECT_LE(cache->diskSize(), 3500u);
  EXPECT_FALSE(lookup(*cache, "a"));
  for (const std::string key : {"b", "c", "d"}) EXPECT_EQ(bytesAt(*cache, key), *kilobyte) << key;

  // The value alone is larger than the limit. It must be turned away without first removing b, c
  // and d to make room.
  cache->setObject(std::make_shared<const Bytes>(4000, 1), "big");
  EXPECT_FALSE(fs::exists(fileFor("big")));
  EXPECT_EQ(filesIn(folder_).size(), 3u);
}

// Files of a type the cache does not know (a format it no longer writes) are removed
// when a cache is made on the folder, also those nobody asks for.
TEST_F(ObjectCacheTest, FilesOfATypeItDoesNotKnowAreSweptAway) {
  {
    ObjectCache::Options withPoints;
    withPoints.types = {&cacheTypeOf<Point>()};
    auto writer = makeCache(withPoints);
    writer->setObject(std::make_shared<const Point>(Point{1, 2}), "point");
    writer->setObject(sharedBytes("kept"), "bytes");
  }
  auto cache = makeCache();
  EXPECT_EQ(bytesAt(*cache, "bytes"), bytesOf("kept"));  // answered after the sweep
  // Nobody looked this key up, so its removal is the work of the sweep.
  EXPECT_FALSE(fs::exists(fileFor("point")));
  EXPECT_EQ(filesIn(folder_).size(), 1u);
}

TEST_F(ObjectCacheTest, DamagedFileIsAMissAndIsRemoved) {
  using Edit = std::function<void(const fs::path& file, const fs::path& otherFile)>;
  // Turns a change of bytes into a change of the file in place; the other key's file is not
  // touched.
  auto rewrite = [](std::function<void(Bytes&)> change) -> Edit {
    return [change](const fs::path& file, const fs::path&) {
      Bytes data = readFile(file);
      change(data);
      writeFile(file, data);
    };
  };
  // Each case starts from a valid entry and spoils one thing. In the flipped value case, size - 33
  // is the byte just before the last 32, which is the length of a SHA-256 digest.
  const struct {
    const char* name;
    Edit damage;
  } cases[] = {
      {"empty", rewrite([](Bytes& d) { d.clear(); })},
      {"one byte left", rewrite([](Bytes& d) { d.resize(1); })},
      {"half left", rewrite([](Bytes& d) { d.resize(d.size() / 2); })},
      {"last byte missing", rewrite([](Bytes& d) { d.pop_back(); })},
      {"byte appended", rewrite([](Bytes& d) { d.push_back(0); })},
      {"value byte flipped", rewrite([](Bytes& d) { d[d.size() - 33] ^= 0x01; })},
      {"checksum byte flipped", rewrite([](Bytes& d) { d.back() ^= 0x80; })},
      {"magic changed", rewrite([](Bytes& d) { d[0] = 'X'; })},
      {"another key's file",
       [](const fs::path& f, const fs::path& o) {
         // The copy is a complete and undamaged entry, so it must be refused for belonging to
         // another key.
         fs::copy_file(o, f, fs::copy_options::overwrite_existing);
       }},
      {"link to another file",
       [](const fs::path& f, const fs::path& o) {
         // The link leads to a valid entry. The cache must remove the link itself, and the later
         // look-up of "other" shows that its target survived.
         fs::remove(f);
         fs::create_symlink(o, f);
       }},
      {"folder",
       [](const fs::path& f, const fs::path&) {
         fs::remove(f);
         fs::create_directory(f);
       }},
  };
  // Answers whether the damage could be done here.
  std::vector<std::pair<std::string, std::function<bool(const fs::path&, const fs::path&)>>> all;
  for (const auto& c : cases) {
    all.emplace_back(c.name, [damage = c.damage](const fs::path& f, const fs::path& o) {
      damage(f, o);
      return true;
    });
  }
  // The entry's own bytes, in something other than the cache's own owner-only file.
  for (const auto& kind : testing::plantedFiles()) {
    all.emplace_back(kind.name, [&kind](const fs::path& f, const fs::path&) {
      // The bytes are read before the file is removed and then planted unchanged, so a miss is due
      // to the kind of file and not to its content.
      Bytes data = readFile(f);
      fs::remove(f);
      return kind.plant(f, std::string(data.begin(), data.end()));
    });
  }
  const std::string key = "m1-small";
  for (const auto& [name, damage] : all) {
    SCOPED_TRACE(name);
    {
      auto writer = makeCache();
      // Clears what the previous case left, so that each case starts from the same two entries.
      writer->removeAllObjects();
      writer->setObject(sharedBytes("some image pixels"), key);
      writer->setObject(sharedBytes("another key"), "other");
    }
    // Some kinds of file cannot be planted in every environment; those cases are skipped.
    if (!damage(fileFor(key), fileFor("other"))) continue;

    auto reader = makeCache();
    EXPECT_FALSE(lookup(*reader, key));
    // symlink_status looks at the path itself, so a link to a folder is not taken for a folder.
    if (fs::is_directory(fs::symlink_status(fileFor(key)))) {
      fs::remove(fileFor(key));  // the cache does not delete folders it did not make
    }
    // A plain exists() follows links and would report a dangling one as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fileFor(key))));
    EXPECT_EQ(bytesAt(*reader, "other"), bytesOf("another key"));
    // A refused file must not block its key: a new store has to succeed under the same name and be
    // readable by yet another cache.
    reader->setObject(sharedBytes("again"), key);
    reader.reset();
    EXPECT_EQ(bytesAt(*makeCache(), key), bytesOf("again"));
  }
}

TEST_F(ObjectCacheTest, RemoveAllObjectsEmptiesMemoryAndDiskButLeavesOtherFiles) {
  auto cache = makeCache();
  for (const std::string key : {"a", "b", "c"}) cache->setObject(sharedBytes(key), key);
  writeFile(folder_ / "not-ours.txt", bytesOf("keep"));

  cache->removeAllObjects();
  for (const std::string key : {"a", "b", "c"}) EXPECT_FALSE(lookup(*cache, key)) << key;
  EXPECT_EQ(filesIn(folder_), std::set<std::string>{"not-ours.txt"});
  cache.reset();
  EXPECT_FALSE(lookup(*makeCache(), "a"));
}

TEST_F(ObjectCacheTest, KeysNeverBecomePaths) {
  // The key with a zero byte is given its length of 10, since a plain literal would end after
  // "nul". The key of 10000 characters is far longer than file systems usually allow for a name.
  const std::string keys[] = {
      "../escape",
      "../../../../etc/passwd",
      "/absolute",
      "a/b/c",
      "..",
      ".",
      "",
      "-",
      std::string("nul\0inside", 10),
      std::string(10000, 'k'),
      "\xD0\xBA/\xF0\x9F\x98\x80",
  };
  auto cache = makeCache();
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    cache->setObject(sharedBytes(std::to_string(i)), keys[i]);
  }
  // A key used as a path, such as "../escape", would have left something beside the cache's
  // folder.
  EXPECT_EQ(filesIn(sandbox_), std::set<std::string>{"KivCache"});
  auto names = filesIn(folder_);
  // As many files as keys means that no two keys share one.
  EXPECT_EQ(names.size(), std::size(keys));
  for (const auto& name : names) {
    EXPECT_EQ(name.size(), 64u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  }
  cache.reset();
  auto reopened = makeCache();
  // Each key was stored with its own index as the value, so a mix-up between keys would show here.
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(bytesAt(*reopened, keys[i]), bytesOf(std::to_string(i))) << i;
  }
}

TEST_F(ObjectCacheTest, ConcurrentStoresLookUpsAndClearsOnlyEverAnswerStoredValues) {
  ObjectCache::Options small;
  small.memoryCountLimit = 3;  // most look-ups go to disk
  auto cache = makeCache(small);
  constexpr int kThreads = 4;
  constexpr int kRounds = 150;
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The threads share eight keys, so they keep replacing and clearing one another's entries,
        // and the memory limit of three forces evictions.
        const std::string key = "k" + std::to_string(i % 8);
        cache->setObject(sharedBytes(key + "=" + std::to_string(t)), key);
        cache->objectForKey(key, [&, key](CacheObject object) {
          auto bytes = object.as<Bytes>();
          // An empty object is allowed, because another thread may clear the cache between the
          // store and the look-up. A found value must start with its own key, as in "k3=",
          // whichever thread wrote it.
          if (object &&
              (!bytes || std::string(bytes->begin(), bytes->end()).rfind(key + "=", 0) != 0)) {
            ++wrong;
          }
          // Counted after the check, so once all 600 answers are in, `wrong` is final.
          MainQueue::shared().async([&] { ++answered; });
        });
        // Each thread clears the cache in rounds 49, 99 and 149, while the others may be storing
        // or reading.
        if (i % 50 == 49) cache->removeAllObjects();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(MainQueue::shared().runUntil([&] { return answered == kThreads * kRounds; }, 20s));
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace kiv
