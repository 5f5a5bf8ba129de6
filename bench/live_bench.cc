// The library's own records and live lists at chat scale, each against a baseline in
// the same run:
// - the import of 10,000 user records as the service sends them, against raw prepared
//   SQLite writing the same rows into the same table and indexes;
// - server events written one per background write into an observed user list of
//   100,000 users (by display name), in bursts and one at a time;
// - start-up with 100,000 stored users to the first page of the user list shown;
// - a live list over 10,000 users against the store's own live result of the same
//   query: the latency from the commit of a 20-row page to the observer's call, and the
//   heap each holds.
//   build/release/live_bench
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "kiv/client/client.h"
#include "kiv/client/store_files.h"
#include "kiv/hash_flag/hash_flag_model.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/collection_transaction_protocol.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/network/session/config.h"
#include "kiv/network/session/network_session.h"
#include "kiv/network/session/session_parameters_model.h"
#include "kiv/platform/credentials/memory_credential_store.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/store.h"
#include "kiv/platform/time/iso8601.h"
#include "kiv/user/model/user.h"
#include "kiv/user/model/user_model.h"
#include "kiv/user/transactions/users_query_transaction.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;
const int kRows = static_cast<int>(bench::size(10000, 200));
constexpr int kPage = 20;

const std::string& tempDir() { return bench::scratchDir("live_bench"); }

// A client that never connects: a session with its own auth store and in-memory
// credentials, and its media cache in the scratch folder.
std::shared_ptr<KivClient> offlineClient(std::shared_ptr<Store> dataStore) {
  ::setenv("XDG_CACHE_HOME", tempDir().c_str(), 1);
  auto authStore = initializeAuthStoreAtURL(tempDir() + "/auth." + Store::fileExtension(),
                                            KivSessionParametersModel::storeSchema());
  auto session =
      KivNetworkSession::initWithApiKey("bench-key", std::make_shared<KivConfig>(), authStore,
                                        std::make_shared<MemoryCredentialStore>());
  return KivClient::initWithWithCoordinator(KivNetworkCoordinator::initWithSession(session),
                                            std::move(dataStore));
}

std::shared_ptr<Store> openFilled(const std::string& name) {
  StoreConfiguration c;
  c.path = tempDir() + "/" + name;
  c.objectClasses = StoreConfiguration::classes<KivHashFlagModel, KivUserModel>();
  c.deleteIfMigrationNeeded = true;
  std::filesystem::remove(c.path);
  auto store = Store::open(c);
  store->write([&] {
    for (int i = 0; i < kRows; ++i) {
      KivUserModel::kivCreateOrUpdateInStore(
          *store, {{"userId", "u" + std::to_string(i * 10)}, {"displayName", "User"}});
    }
  });
  return store;
}

StoreResults query(Store& store) { return store.objects<KivUserModel>().sorted("userId"); }

// Pages are written by the benchmark itself; the list never asks the network.
class StoreOnlyTransaction : public KivCollectionTransactionProtocol {
 public:
  StoreResults queryFromStore(Store& store) override { return query(store); }
  std::shared_ptr<KivNetworkRequest> requestForPageType(KivPageType) override { return nullptr; }
  void processResult(const nlohmann::json&, KivPageType, Store&) override {}
  bool hasNext() override { return false; }
  bool hasPrevious() override { return false; }
};

// 20 new users at the head of the sorted result, where the list's window shows them (a
// list holds its window alone: a page past it changes nothing shown). Each page sorts
// before the one before it: "u0_" comes between "u0" and "u10", and the page number
// counts down.
void writePage(Store& store, int page) {
  const std::string prefix = "u0_" + std::to_string(1000000 - page) + "_";
  store.write([&] {
    for (int j = 0; j < kPage; ++j) {
      KivUserModel::kivCreateOrUpdateInStore(
          store, {{"userId", prefix + std::to_string(10 + j)}, {"displayName", "Paged"}});
    }
  });
}

void drain() { MainQueue::shared().runFor(std::chrono::milliseconds(5)); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_PageCommitToObserver(benchmark::State& state) {
  auto listStore = openFilled("list.sqlite");
  auto plainStore = openFilled("plain.sqlite");
  auto client = offlineClient(listStore);
  std::weak_ptr<KivClient> weakClient = client;
  auto list = KivCollection::initWithTransaction(
      std::make_shared<StoreOnlyTransaction>(), client,
      [weakClient](const std::shared_ptr<KivStoreModel>& m) -> std::shared_ptr<KivModelProtocol> {
        return KivUser::initWithModel(std::dynamic_pointer_cast<KivUserModel>(m),
                                      weakClient.lock());
      });
  int listCalls = 0;
  Clock::time_point listCalledAt;
  auto token = list->observeWithBlock([&](const auto&, const auto& change, const auto&) {
    if (!change) return;
    listCalledAt = Clock::now();
    ++listCalls;
  });

  auto plain = query(*plainStore);
  int plainCalls = 0;
  Clock::time_point plainCalledAt;
  auto plainToken = plain.observe([&](const StoreResults&, const auto& change, const auto&) {
    if (!change) return;
    plainCalledAt = Clock::now();
    ++plainCalls;
  });
  drain();

  std::vector<double> listTimes, plainTimes;
  int page = 0;
  for (auto _ : state) {
    ++page;
    int before = listCalls;
    writePage(*listStore, page);
    auto committed = Clock::now();
    if (!MainQueue::shared().runUntil([&] { return listCalls > before; },
                                      std::chrono::seconds(5))) {
      state.SkipWithError("the list did not deliver the page");
      break;
    }
    double t = std::chrono::duration<double>(listCalledAt - committed).count();
    listTimes.push_back(t);
    state.SetIterationTime(t);

    before = plainCalls;
    writePage(*plainStore, page);
    committed = Clock::now();
    if (!MainQueue::shared().runUntil([&] { return plainCalls > before; },
                                      std::chrono::seconds(5))) {
      state.SkipWithError("the result did not deliver the page");
      break;
    }
    plainTimes.push_back(std::chrono::duration<double>(plainCalledAt - committed).count());
  }
  if (list->count() != static_cast<size_t>(KivCollection::kPageWindow))
    state.SkipWithError("window");
  if (listTimes.empty() || plainTimes.empty()) return;
  state.counters["list_median_us"] = median(listTimes) * 1e6;
  state.counters["store_median_us"] = median(plainTimes) * 1e6;
  state.counters["ratio"] = median(listTimes) / median(plainTimes);
  token.reset();
  list.reset();
  drain();
}
BENCHMARK(BM_PageCommitToObserver)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(bench::size(101, 1));

// ---------------------------------------------------------------------------------------
// Users as the service sends them.

const char* kNames[] = {"Ann",    "Bob",  "Carla", "Dmitri", "Eve", "Fatima", "Günter", "Hiro",
                        "Ingrid", "José", "Kwame", "Lena",   "Mei", "Nour",   "Olu",    "Pia"};

std::string isoDate(int64_t second) {
  std::time_t t = static_cast<std::time_t>(1600000000 + second);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d+0000", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(second % 1000));
  return text;
}

nlohmann::json serviceUser(const std::string& id, std::mt19937& random) {
  std::string name = std::string(kNames[random() % 16]) + " " + std::to_string(random() % 100000);
  return {{"userId", id},
          {"displayName", name},
          {"roles", {"user"}},
          {"flagCount", static_cast<int>(random() % 3)},
          {"createdAt", isoDate(static_cast<int64_t>(random() % 100000000))},
          {"updatedAt", isoDate(static_cast<int64_t>(random() % 100000000))},
          {"metadata", {{"avatar", "https://example.invalid/a/" + id}, {"level", 3}}}};
}

StoreConfiguration userStoreConfiguration(const std::string& name) {
  StoreConfiguration c;
  c.path = tempDir() + "/" + name;
  c.objectClasses = StoreConfiguration::classes<KivHashFlagModel, KivUserModel>();
  c.deleteIfMigrationNeeded = true;
  return c;
}

void removeStoreFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}

// A file of `rows` users, made once per name.
StoreConfiguration filledUserStore(const std::string& name, int64_t rows) {
  auto config = userStoreConfiguration(name);
  if (std::filesystem::exists(config.path)) return config;
  auto store = Store::open(config);
  std::mt19937 random(1);
  store->write([&] {
    for (int64_t i = 0; i < rows; ++i)
      KivUserModel::kivCreateOrUpdateInStore(*store, serviceUser("u" + std::to_string(i), random));
  });
  return config;
}

int64_t nanosOf(const nlohmann::json& iso) {
  auto d = kivDateFromISO8601String(std::string_view(iso.get_ref<const std::string&>()));
  return d ? std::chrono::duration_cast<std::chrono::nanoseconds>(d->time_since_epoch()).count()
           : 0;
}

// Raw: the library's own table and indexes (their text copied from a store file), and
// prepared INSERTs of what the import stores: the values read from the same JSON, the
// dates parsed by the same parser, the lists and the metadata as JSON text, the fetch
// stamp, and the own-flag cache of a user with no flag.
double rawUserImport(const std::vector<nlohmann::json>& users, const std::string& path,
                     const std::string& schemaPath) {
  removeStoreFiles(path);
  sqlite3* schema = nullptr;
  sqlite3_open_v2(schemaPath.c_str(), &schema, SQLITE_OPEN_READONLY, nullptr);
  std::string ddl;
  sqlite3_stmt* read = nullptr;
  sqlite3_prepare_v2(schema,
                     "SELECT sql FROM sqlite_master WHERE tbl_name = 'KivUserModel' AND sql IS NOT "
                     "NULL ORDER BY type DESC",
                     -1, &read, nullptr);
  while (sqlite3_step(read) == SQLITE_ROW)
    ddl += std::string(reinterpret_cast<const char*>(sqlite3_column_text(read, 0))) + ";";
  sqlite3_finalize(read);
  sqlite3_close_v2(schema);

  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO KivUserModel(_lastFetchTime, userId, displayName, roles, "
                     "flagCount, hashFlag, createdAt, updatedAt, metadata, cachedIsFlagByMe) "
                     "VALUES(?,?,?,?,?,NULL,?,?,?,-1)",
                     -1, &insert, nullptr);
  auto start = Clock::now();
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (const auto& user : users) {
    sqlite3_reset(insert);
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    sqlite3_bind_int64(insert, 1, now);
    const auto& id = user["userId"].get_ref<const std::string&>();
    sqlite3_bind_text(insert, 2, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    const auto& name = user["displayName"].get_ref<const std::string&>();
    sqlite3_bind_text(insert, 3, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    std::string roles = user["roles"].dump();
    sqlite3_bind_text(insert, 4, roles.data(), static_cast<int>(roles.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 5, user["flagCount"].get<int64_t>());
    sqlite3_bind_int64(insert, 6, nanosOf(user["createdAt"]));
    sqlite3_bind_int64(insert, 7, nanosOf(user["updatedAt"]));
    std::string metadata = user["metadata"].dump();
    sqlite3_bind_text(insert, 8, metadata.data(), static_cast<int>(metadata.size()),
                      SQLITE_TRANSIENT);
    sqlite3_step(insert);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_finalize(insert);
  sqlite3_close_v2(db);
  return seconds;
}

double libraryUserImport(const std::vector<nlohmann::json>& users,
                         const StoreConfiguration& config) {
  removeStoreFiles(config.path);
  auto store = Store::open(config);
  auto start = Clock::now();
  kivTransactionWithBlock(*store, [&] {
    for (const auto& user : users)
      benchmark::DoNotOptimize(KivUserModel::kivCreateOrUpdateInStore(*store, user));
  });
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (store->count<KivUserModel>() != users.size()) std::abort();
  return seconds;
}

// The import of 10,000 user records in one write (as a page of the user list writes
// them), against raw prepared SQLite doing the same rows and indexes.
void BM_UserImport(benchmark::State& state) {
  std::mt19937 random(3);
  std::vector<nlohmann::json> users;
  for (int64_t i = 0; i < bench::size(10000, 100); ++i)
    users.push_back(serviceUser("user-" + std::to_string(i), random));
  auto config = userStoreConfiguration("import.sqlite");
  double ours = 0, raw = 0;
  for (auto _ : state) {
    double t = libraryUserImport(users, config);
    ours += t;
    state.SetIterationTime(t);
    raw += rawUserImport(users, tempDir() + "/import_raw.sqlite", config.path);
  }
  state.counters["library_ms"] = ours * 1e3 / state.iterations();
  state.counters["raw_ms"] = raw * 1e3 / state.iterations();
  state.counters["ratio"] = ours / raw;
}
BENCHMARK(BM_UserImport)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::size(5, 1));

// ---------------------------------------------------------------------------------------
// Server events into an observed user list.

const int64_t kListRows = bench::size(100000, 300);
const int64_t kEvents = bench::size(10000, 20);

// The user list by display name (the default order) of a client over `config`, observed.
struct ObservedUserList {
  std::shared_ptr<KivClient> client;
  std::shared_ptr<KivCollection> list;
  std::shared_ptr<KivNotificationToken> token;
  std::atomic<int64_t> deliveries{0};
  Clock::time_point lastDelivery;

  // With `everyRow`, a window over every row (a list holds its window alone): every
  // event changes what it shows, and each is delivered.
  explicit ObservedUserList(const StoreConfiguration& config, bool everyRow = false) {
    auto store = Store::open(config);
    client = offlineClient(store);
    std::weak_ptr<KivClient> weakClient = client;
    list = KivCollection::initWithTransaction(
        std::make_shared<KivUsersQueryTransaction>(std::nullopt, KivUserSortType::displayName),
        client,
        [weakClient](const std::shared_ptr<KivStoreModel>& m) -> std::shared_ptr<KivModelProtocol> {
          return KivUser::initWithModel(std::dynamic_pointer_cast<KivUserModel>(m),
                                        weakClient.lock());
        });
    token = list->observeWithBlock([this](const auto&, const auto& change, const auto&) {
      if (!change) return;
      lastDelivery = Clock::now();
      ++deliveries;
    });
    if (everyRow) list->setDisplayableLimit(int64_t{1} << 30);
    drain();
  }
  ~ObservedUserList() {
    token.reset();
    list.reset();
    client.reset();
    drain();
  }
};

// One server event: a background write of one user record, a new user or a renamed one.
// Alone on the writer's queue (one event at a time) the write commits as its block
// ends: `commitStartedAt` is read just before, `committedAt` just after the commit. In
// a group the write commits later; only the burst's end to end time is taken.
void writeEvent(KivClient& client, int64_t event, std::atomic<int64_t>& committed,
                Clock::time_point* commitStartedAt, Clock::time_point* committedAt) {
  std::mt19937 random(static_cast<uint32_t>(event));
  nlohmann::json user = serviceUser(
      event % 2 ? "ev" + std::to_string(event) : "u" + std::to_string(random() % kListRows),
      random);
  client.kivAsyncBackgroundStoreTransaction([=, &committed](Store* store) {
    kivTransactionWithBlock(*store, [&] {
      KivUserModel::kivCreateOrUpdateInStore(*store, user);
      if (commitStartedAt) *commitStartedAt = Clock::now();
    });
    if (committedAt) *committedAt = Clock::now();
    ++committed;
    MainQueue::shared().async([] {});  // wakes the benchmark's wait on the main queue
  });
}

// 10,000 events submitted at once; from the first submission to the list's delivery of
// the last commit. Events per second.
void BM_IngestionInBursts(benchmark::State& state) {
  auto config = filledUserStore("ingest.sqlite", kListRows);
  ObservedUserList observed(config, true);
  int64_t event = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::atomic<int64_t> committed{0};
    auto start = Clock::now();
    for (int64_t i = 0; i < kEvents; ++i)
      writeEvent(*observed.client, event++, committed, nullptr, nullptr);
    // Every commit is followed by a delivery of the list; the last one counts.
    MainQueue::shared().runUntil([&] { return committed.load() == kEvents; },
                                 std::chrono::seconds(120));
    int64_t seen = observed.deliveries.load();
    MainQueue::shared().runUntil([&] { return observed.deliveries.load() > seen; },
                                 std::chrono::milliseconds(200));
    drain();
    double t = std::chrono::duration<double>(observed.lastDelivery - start).count();
    seconds += t;
    state.SetIterationTime(t);
  }
  state.counters["events_per_s"] = kEvents * state.iterations() / seconds;
  state.counters["list_deliveries"] = static_cast<double>(observed.deliveries.load());
}
BENCHMARK(BM_IngestionInBursts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::size(3, 1));

// The same events one at a time with bare SQLite, as the bound of what this machine
// gives: a writer thread upserts each user row with prepared statements into a copy of
// the same file (same table and indexes) and commits, then
// wakes the main thread, which reads the row's sort value by key in a read transaction
// and finds its place among the 100,000 sorted (display name, key) pairs by binary
// search. The latencies are from the start of the commit and from after it to the end of
// that, as for the library. Sorted, in seconds. As in the library, the WAL is copied
// into the file off the commits' path: a thread of the lowest priority, on a connection
// of its own, makes a passive checkpoint for every 250 new frames (the WAL starts again
// from its beginning at the first write after a complete one).
struct RawLatencies {
  std::vector<double> fromCommitStart, afterCommit;
};
RawLatencies rawOneAtATime(const std::string& path, int64_t firstEvent) {
  sqlite3* writer = nullptr;
  sqlite3* reader = nullptr;
  sqlite3_open_v2(path.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr);
  for (sqlite3* db : {writer, reader}) {
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                 nullptr);
    sqlite3_busy_timeout(db, 10000);
  }
  struct Checkpoints {
    std::mutex mutex;
    std::condition_variable due;
    int requestedAt = 0;
    bool requested = false, stop = false;
  } checkpoints;
  sqlite3_exec(writer, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
  sqlite3_wal_hook(
      writer,
      [](void* context, sqlite3*, const char*, int frames) {
        auto* c = static_cast<Checkpoints*>(context);
        std::lock_guard<std::mutex> lock(c->mutex);
        if (frames < c->requestedAt) c->requestedAt = 0;  // restarted
        if (frames - c->requestedAt >= 250) {
          c->requestedAt = frames;
          c->requested = true;
          c->due.notify_one();
        }
        return SQLITE_OK;
      },
      &checkpoints);
  std::thread checkpointer([&] {
    setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_lock<std::mutex> lock(checkpoints.mutex);
    for (;;) {
      checkpoints.due.wait(lock, [&] { return checkpoints.requested || checkpoints.stop; });
      if (checkpoints.stop) break;
      checkpoints.requested = false;
      lock.unlock();
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    }
    lock.unlock();
    sqlite3_close_v2(db);
  });
  std::vector<std::pair<std::string, int64_t>> sorted;
  sqlite3_stmt* all = nullptr;
  sqlite3_prepare_v2(reader, "SELECT displayName, _k FROM KivUserModel ORDER BY displayName, _k",
                     -1, &all, nullptr);
  while (sqlite3_step(all) == SQLITE_ROW) {
    sorted.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(all, 0)),
                        sqlite3_column_int64(all, 1));
  }
  sqlite3_finalize(all);
  const char* columns =
      "_lastFetchTime = ?1, displayName = ?3, roles = ?4, flagCount = ?5, createdAt = ?6, "
      "updatedAt = ?7, metadata = ?8, cachedIsFlagByMe = -1";
  sqlite3_stmt *update = nullptr, *insert = nullptr, *read = nullptr;
  sqlite3_prepare_v2(
      writer, (std::string("UPDATE KivUserModel SET ") + columns + " WHERE userId = ?2").c_str(),
      -1, &update, nullptr);
  sqlite3_prepare_v2(writer,
                     "INSERT INTO KivUserModel(_lastFetchTime, userId, displayName, roles, "
                     "flagCount, createdAt, updatedAt, metadata, cachedIsFlagByMe) "
                     "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,-1)",
                     -1, &insert, nullptr);
  sqlite3_prepare_v2(reader, "SELECT _k, displayName FROM KivUserModel WHERE userId = ?", -1, &read,
                     nullptr);

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> committedId;
  Clock::time_point commitStartedAt, committedAt;
  bool done = false;
  RawLatencies latencies;
  std::thread thread([&] {
    for (int64_t event = firstEvent; event < firstEvent + kEvents; ++event) {
      std::mt19937 random(static_cast<uint32_t>(event));
      const std::string id =
          event % 2 ? "raw" + std::to_string(event) : "u" + std::to_string(random() % kListRows);
      nlohmann::json user = serviceUser(id, random);
      const std::string name = user["displayName"].get<std::string>();
      const std::string roles = user["roles"].dump(), metadata = user["metadata"].dump();
      sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      for (sqlite3_stmt* stmt : {update, insert}) {
        sqlite3_reset(stmt);
        sqlite3_bind_int64(stmt, 1, Clock::now().time_since_epoch().count());
        sqlite3_bind_text(stmt, 2, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 4, roles.data(), static_cast<int>(roles.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 5, user["flagCount"].get<int64_t>());
        sqlite3_bind_int64(stmt, 6, nanosOf(user["createdAt"]));
        sqlite3_bind_int64(stmt, 7, nanosOf(user["updatedAt"]));
        sqlite3_bind_text(stmt, 8, metadata.data(), static_cast<int>(metadata.size()),
                          SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        if (sqlite3_changes(writer) > 0) break;
      }
      const auto startedAt = Clock::now();
      sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
      std::unique_lock<std::mutex> lock(mutex);
      commitStartedAt = startedAt;
      committedAt = Clock::now();
      committedId = id;
      changed.notify_one();
      changed.wait(lock, [&] { return !committedId; });
    }
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    changed.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    changed.wait(lock, [&] { return committedId || done; });
    if (done) break;
    sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_reset(read);
    sqlite3_bind_text(read, 1, committedId->data(), static_cast<int>(committedId->size()),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(read) == SQLITE_ROW) {
      std::pair<std::string, int64_t> row(
          reinterpret_cast<const char*>(sqlite3_column_text(read, 1)),
          sqlite3_column_int64(read, 0));
      benchmark::DoNotOptimize(std::lower_bound(sorted.begin(), sorted.end(), row));
    }
    sqlite3_reset(read);
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    const auto deliveredAt = Clock::now();
    latencies.fromCommitStart.push_back(
        std::chrono::duration<double>(deliveredAt - commitStartedAt).count());
    latencies.afterCommit.push_back(
        std::chrono::duration<double>(deliveredAt - committedAt).count());
    committedId.reset();
    changed.notify_one();
  }
  lock.unlock();
  thread.join();
  {
    std::lock_guard<std::mutex> stop(checkpoints.mutex);
    checkpoints.stop = true;
    checkpoints.due.notify_one();
  }
  checkpointer.join();
  for (sqlite3_stmt* stmt : {update, insert, read}) sqlite3_finalize(stmt);
  sqlite3_close_v2(reader);
  sqlite3_close_v2(writer);
  std::sort(latencies.fromCommitStart.begin(), latencies.fromCommitStart.end());
  std::sort(latencies.afterCommit.begin(), latencies.afterCommit.end());
  return latencies;
}

// Events one at a time: each is submitted when the list has delivered the one before;
// the latency is from the start of its commit (on the writer's queue) to the list's
// delivery, and from its submission to the delivery.
void BM_IngestionOneAtATime(benchmark::State& state) {
  auto config = filledUserStore("ingest.sqlite", kListRows);
  const std::string rawPath = tempDir() + "/ingest_raw.sqlite";
  removeStoreFiles(rawPath);
  std::filesystem::copy_file(config.path, rawPath);
  ObservedUserList observed(config, true);
  int64_t event = 1000000;
  std::vector<double> latencies, afterCommit, fromSubmission;
  uintmax_t walBytes = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < kEvents; ++i) {
      std::atomic<int64_t> committed{0};
      Clock::time_point commitStartedAt, committedAt;
      // A delivery still on its way from the event before must not count for this one.
      MainQueue::shared().runPending();
      const int64_t before = observed.deliveries.load();
      const auto submittedAt = Clock::now();
      writeEvent(*observed.client, event++, committed, &commitStartedAt, &committedAt);
      MainQueue::shared().runUntil(
          [&] { return committed.load() == 1 && observed.deliveries.load() > before; },
          std::chrono::seconds(10));
      latencies.push_back(
          std::chrono::duration<double>(observed.lastDelivery - commitStartedAt).count());
      // The clock read after the commit can come after the delivery (the main thread may
      // take the writer's CPU as it wakes): then the delivery came within that read.
      afterCommit.push_back(std::max(
          0.0, std::chrono::duration<double>(observed.lastDelivery - committedAt).count()));
      fromSubmission.push_back(
          std::chrono::duration<double>(observed.lastDelivery - submittedAt).count());
      // Outside the timed span: how far the WAL has grown (a restarted WAL is written
      // over from its beginning, so the file's size is its longest length).
      std::error_code ec;
      const uintmax_t size = std::filesystem::file_size(config.path + "-wal", ec);
      if (!ec) walBytes = std::max(walBytes, size);
    }
    state.SetIterationTime(latencies.back());
  }
  // The median, p90 and slowest of sorted latencies, and (the goal is every event within
  // 2 ms) how many took longer: the slowest alone is one scheduling hiccup of the machine.
  auto report = [&](const std::string& prefix, const std::vector<double>& sorted) {
    state.counters[prefix + "median_us"] = sorted[sorted.size() / 2] * 1e6;
    state.counters[prefix + "p90_us"] = sorted[sorted.size() * 9 / 10] * 1e6;
    state.counters[prefix + "max_us"] = sorted.back() * 1e6;
    state.counters[prefix + "over_2ms"] =
        static_cast<double>(sorted.end() - std::upper_bound(sorted.begin(), sorted.end(), 2e-3));
  };
  std::sort(latencies.begin(), latencies.end());
  report("", latencies);
  std::sort(afterCommit.begin(), afterCommit.end());
  report("after_commit_", afterCommit);
  // With the write itself: from the event's submission to its delivery.
  std::sort(fromSubmission.begin(), fromSubmission.end());
  state.counters["submitted_median_us"] = fromSubmission[fromSubmission.size() / 2] * 1e6;
  state.counters["submitted_max_us"] = fromSubmission.back() * 1e6;
  state.counters["wal_MiB"] = static_cast<double>(walBytes) / (1 << 20);
  // Bare SQLite, the same events, after the library (the same warm file cache).
  auto raw = rawOneAtATime(rawPath, 1000000);
  report("raw_", raw.fromCommitStart);
  report("raw_after_commit_", raw.afterCommit);
}
BENCHMARK(BM_IngestionOneAtATime)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

// ---------------------------------------------------------------------------------------
// Start-up.

// From opening a data store of 100,000 users to the first page of the user list shown
// (its count and the views of its first 20 rows), through a client as the app has one;
// against raw SQLite opening the file and reading the keys of the list's query.
void BM_StartUpToFirstPage(benchmark::State& state) {
  auto config = filledUserStore("ingest.sqlite", kListRows);
  std::vector<double> ours, raw;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      ObservedUserList observed(config);  // opens, builds the client and the list
      size_t shown = observed.list->count();
      for (size_t i = 0; i < shown; ++i)
        benchmark::DoNotOptimize(observed.list->objectAtIndexAs<KivUser>(i));
      double t = std::chrono::duration<double>(Clock::now() - start).count();
      if (shown != static_cast<size_t>(KivCollection::kPageWindow)) state.SkipWithError("page");
      ours.push_back(t);
      state.SetIterationTime(t);
    }
    start = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open_v2(config.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT _k, displayName FROM KivUserModel ORDER BY displayName ASC, _k ASC",
                       -1, &select, nullptr);
    std::vector<int64_t> keys;
    while (sqlite3_step(select) == SQLITE_ROW) keys.push_back(sqlite3_column_int64(select, 0));
    sqlite3_finalize(select);
    sqlite3_close_v2(db);
    raw.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    benchmark::DoNotOptimize(keys.data());
  }
  state.counters["first_page_ms"] = median(ours) * 1e3;
  state.counters["raw_open_and_select_ms"] = median(raw) * 1e3;
  state.counters["ratio"] = median(ours) / median(raw);
}
BENCHMARK(BM_StartUpToFirstPage)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::size(5, 1));

// ---------------------------------------------------------------------------------------
// Memory.

size_t heapInUse() {
  malloc_trim(0);
  return mallinfo2().uordblks;
}

// Heap held by an observed live list (after its first delivery and one page), against
// an observed result of the same query. Both hold the key list of 10,000 rows.
void BM_HeapHeld(benchmark::State& state) {
  auto store = openFilled("memory.sqlite");
  auto client = offlineClient(store);
  drain();
  for (auto _ : state) {
    // The first round also pays for the store's one-time caches (statements, schema
    // tables); the second round's figures are the ones reported.
    for (int round = 0; round < 2; ++round) {
      size_t base = heapInUse();
      {
        auto plain = query(*store);
        auto token = plain.observe([](const StoreResults&, const auto&, const auto&) {});
        drain();
        writePage(*store, 1000 + round);
        drain();
        state.counters["store_result_KiB"] = (heapInUse() - base) / 1024.0;
      }
      drain();
      base = heapInUse();
      {
        auto list =
            KivCollection::initWithTransaction(std::make_shared<StoreOnlyTransaction>(), client,
                                               [](const std::shared_ptr<KivStoreModel>&) {
                                                 return std::shared_ptr<KivModelProtocol>();
                                               });
        auto token = list->observeWithBlock([](const auto&, const auto&, const auto&) {});
        drain();
        writePage(*store, 2000 + round);
        drain();
        state.counters["list_KiB"] = (heapInUse() - base) / 1024.0;
        token.reset();
        list.reset();
      }
      drain();
    }
  }
  state.counters["ratio"] = state.counters["list_KiB"] / state.counters["store_result_KiB"];
}
BENCHMARK(BM_HeapHeld)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv

BENCHMARK_MAIN();
