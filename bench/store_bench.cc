// Benchmarks of the object database against raw SQLite doing the same work in the same
// run. Each benchmark times both paths in every iteration and reports the ratio.
//   build/release/store_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "kiv/platform/dispatch/dispatch_queue.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/store.h"
#include "kiv/platform/time/iso8601.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// The record that the store side of the benchmarks writes. Two properties have getters, for the
// timed reads of BM_WarmPropertyRead; the others are filled from JSON by createOrUpdate or set by
// name with setValue.
class BenchMessage : public StoreRecord<BenchMessage> {
 public:
  static const StoreObjectSchema& storeSchema() {
    // Built on the first call and deliberately not destroyed, so the reference stays valid for
    // handles on other threads and during static destruction. indexed() and optional() qualify the
    // property named just before them.
    static const StoreObjectSchema& schema =
        *new StoreObjectSchema(StoreSchemaBuilder("BenchMessage")
                                   .string("id")
                                   .primaryKey("id")
                                   .string("channelId")
                                   .indexed()
                                   .string("userId")
                                   .string("text")
                                   .optional()
                                   .string("type")
                                   .date("createdAt")
                                   .indexed()
                                   .date("updatedAt")
                                   .int64("segment")
                                   .string("tags")
                                   .int32("syncState")
                                   .boolean("isDeleted")
                                   .build<BenchMessage>());
    return schema;
  }
  std::optional<std::string> text() const {
    // The name is resolved once, on the first call, and the index is reused, so a timed loop of
    // reads doesn't pay for the lookup.
    static const int i = index("text");
    return optionalStringValue(i);
  }
  int64_t segment() const {
    static const int i = index("segment");
    return intValue(i);
  }
};

// The order must match the column list of the INSERT in rawImport, which binds parameter n to the
// n-th name here. The names must also be keys of message(), since row.at() throws on a missing
// one.
const char* kColumns[] = {"id",        "channelId", "userId", "text",      "type",     "createdAt",
                          "updatedAt", "segment",   "tags",   "syncState", "isDeleted"};

const std::string& tempDir() { return bench::scratchDir("store_bench"); }
const int64_t kImportRows = bench::size(10000, 100);
const int64_t kLatencyRows = bench::size(10000, 100);

// A date that grows by one second per `i` and starts over after 28 days (2,419,200 values); the
// milliseconds are `i % 1000`. For i = 90061: day 2, hour 25 % 24 = 1, minute 1501 % 60 = 1,
// second 1, millisecond 61, so "2024-01-02T01:01:01.061+0000".
std::string isoDate(int64_t i) {
  char text[64];
  std::snprintf(text, sizeof text, "2024-01-%02d T%02d:%02d:%02d.%03d+0000",
                static_cast<int>(1 + (i / 86400) % 28), static_cast<int>((i / 3600) % 24),
                static_cast<int>((i / 60) % 60), static_cast<int>(i % 60),
                static_cast<int>(i % 1000));
  // The format leaves one space between the day and the "T"; it is cut here to give a plain
  // ISO-8601 string.
  std::string s(text);
  s.erase(s.find(' '), 1);
  return s;
}

// The same `i` gives the same message, with an id of its own, so creating it twice updates one
// row. Messages spread over 20 channels and 50 users: 123 goes to channel-3 and user-23.
Json message(int64_t i) {
  return Json{{"id", "msg-" + std::to_string(i)},
              {"channelId", "channel-" + std::to_string(i % 20)},
              {"userId", "user-" + std::to_string(i % 50)},
              {"text", "Hello there, this is message number " + std::to_string(i)},
              {"type", "regular"},
              {"createdAt", isoDate(i)},
              {"updatedAt", isoDate(i)},
              {"segment", i},
              {"tags", "##a##b"},
              {"syncState", 1},
              {"isDeleted", false}};
}

// Built on the first call, which comes before either import starts its clock, and then shared, so
// both paths read the same JSON and neither is charged for making it.
const std::vector<Json>& messages() {
  static const std::vector<Json> all = [] {
    std::vector<Json> v;
    for (int64_t i = 0; i < kImportRows; ++i) v.push_back(message(i));
    return v;
  }();
  return all;
}

// Each benchmark needs a file name of its own here: they remove their file before opening it, and
// would delete one another's data under a shared name.
StoreConfiguration configuration(const std::string& name) {
  StoreConfiguration c;
  c.path = tempDir() + "/" + name;
  c.objectClasses = StoreConfiguration::classes<BenchMessage>();
  c.deleteIfMigrationNeeded = true;
  return c;
}

// In WAL mode SQLite keeps recent commits in "-wal" and its index in "-shm", so the three files go
// together; an old log must not stay beside a new database. A file that doesn't exist is no error.
// Call it before opening connections to the path.
void removeFile(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}

// NOMUTEX drops SQLite's own locking of the connection, so one thread at a time may use it. WAL
// lets a second connection read while another writes, and synchronous=NORMAL avoids a sync at each
// commit. A locked database is retried for up to 10 seconds.
sqlite3* openRaw(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
               nullptr);
  sqlite3_busy_timeout(db, 10000);
  return db;
}

// The same table as the store makes, as a plain rowid table.
void createRawTable(sqlite3* db) {
  // The indexes mirror the schema of BenchMessage: a unique one on the id, and one on each
  // property marked indexed(), so that inserts pay for the same index upkeep. With IF NOT EXISTS,
  // a table left in the file is kept along with its rows.
  sqlite3_exec(
      db,
      "CREATE TABLE IF NOT EXISTS m(id TEXT, channelId TEXT, userId TEXT, text TEXT, type TEXT,"
      " createdAt INTEGER, updatedAt INTEGER, segment INTEGER, tags TEXT, syncState INTEGER,"
      " isDeleted INTEGER);"
      "CREATE UNIQUE INDEX IF NOT EXISTS m_id ON m(id);"
      "CREATE INDEX IF NOT EXISTS m_channel ON m(channelId);"
      "CREATE INDEX IF NOT EXISTS m_created ON m(createdAt);",
      nullptr, nullptr, nullptr);
}

// Nanoseconds since the epoch, or 0 for text that doesn't parse. rawImport calls it inside its
// timed section, so the raw path pays for parsing dates too.
int64_t nanosOf(const std::string& iso) {
  auto d = kivDateFromISO8601String(std::string_view(iso));
  return d ? std::chrono::duration_cast<std::chrono::nanoseconds>(d->time_since_epoch()).count()
           : 0;
}

// Raw: prepared INSERTs of the same columns, values read from the same JSON.
double rawImport(const std::vector<Json>& rows, const std::string& path) {
  // Starting from no file keeps the inserts comparable between iterations; rows left from the last
  // one would collide on the unique id.
  removeFile(path);
  sqlite3* db = openRaw(path);
  createRawTable(db);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(
      db,
      "INSERT INTO m(id, channelId, userId, text, type, createdAt, updatedAt, segment, tags,"
      " syncState, isDeleted) VALUES(?,?,?,?,?,?,?,?,?,?,?)",
      -1, &insert, nullptr);
  // Opening the file, making the table and preparing the statement are outside the timing; the
  // inserts and the commit are inside.
  auto start = Clock::now();
  // One transaction around the whole loop, as in storeImport. Without it each INSERT would commit
  // by itself.
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (const auto& row : rows) {
    // A statement that has been stepped refuses new bindings until it is reset. On the first row
    // this does nothing.
    sqlite3_reset(insert);
    int n = 1;
    for (const char* column : kColumns) {
      const Json& v = row.at(column);
      std::string_view name(column);
      // Dates are strings in the JSON as well, so they have to be picked out by name before the
      // string case, which would bind them as text.
      if (name == "createdAt" || name == "updatedAt") {
        sqlite3_bind_int64(insert, n, nanosOf(v.get_ref<const std::string&>()));
      } else if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        sqlite3_bind_text(insert, n, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      } else if (v.is_boolean()) {
        sqlite3_bind_int64(insert, n, v.get<bool>());
      } else {
        sqlite3_bind_int64(insert, n, v.get<int64_t>());
      }
      ++n;
    }
    sqlite3_step(insert);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The statement goes first: a connection closed with a live statement stays allocated until that
  // statement is finalized.
  sqlite3_finalize(insert);
  sqlite3_close_v2(db);
  return seconds;
}

// The counterpart of rawImport: the file is made anew and opened untimed, then one write
// transaction with its commit is timed.
double storeImport(const std::vector<Json>& rows, const std::string& name) {
  auto config = configuration(name);
  removeFile(config.path);
  auto store = Store::open(config);
  auto start = Clock::now();
  store->write([&] {
    for (const auto& row : rows) benchmark::DoNotOptimize(store->createOrUpdate<BenchMessage>(row));
  });
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // An import that lost rows or merged two with the same id would give a meaningless time, so the
  // run stops.
  if (store->count<BenchMessage>() != rows.size()) std::abort();
  return seconds;
}

// The counters are means per iteration, and the ratio divides times: above 1 the store is slower.
// 60 ms against 40 ms gives 1.5.
void BM_Import10000(benchmark::State& state) {
  double ours = 0, raw = 0;
  for (auto _ : state) {
    raw += rawImport(messages(), tempDir() + "/raw_import.sqlite");
    double t = storeImport(messages(), "store_import.sqlite");
    ours += t;
    state.SetIterationTime(t);
  }
  state.counters["store_ms"] = ours * 1e3 / state.iterations();
  state.counters["raw_ms"] = raw * 1e3 / state.iterations();
  state.counters["ratio"] = ours / raw;
}
// Manual time makes the reported figure the store's import alone; otherwise the raw import and the
// file handling of the loop would count as well.
BENCHMARK(BM_Import10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::size(5, 1));

// Refresh after a change, against the bare SELECT of the whole result.
//
// A live result sorted by an indexed date is observed over `rows` rows. Each iteration
// commits (untimed) a change of `changes` rows at random positions, of one kind: new
// rows, deleted rows, rows modified in place (a property the order does not read), or
// rows moved (their sort value changed), and times Store::refresh(), which delivers the
// change set to the observer. The baseline is the SELECT the result's query is (the
// same text, the row key and the sort value of every row, in order) on a second
// connection opened as the store opens its own, warm: run once after the commit,
// untimed, and then timed. The change is committed either on the observed handle
// itself or, as the library writes, by a background handle of its own connection on a
// queue of its own.
enum class ChangeKind { insert, remove, modify, move };
// The kind comes from a cast of the benchmark's third argument, so the order of the enum fixes the
// numbers: 0 insert, 1 delete, 2 modify, 3 move.
const char* kindName(ChangeKind k) {
  switch (k) {
    case ChangeKind::insert:
      return "insert";
    case ChangeKind::remove:
      return "delete";
    case ChangeKind::modify:
      return "modify";
    case ChangeKind::move:
      return "move";
  }
  return "?";
}

// One file per size, shared by the benchmarks of that size.
struct RefreshFixture {
  std::shared_ptr<Store> store;
  std::shared_ptr<DispatchQueue> queue;
  std::shared_ptr<Store> background;  // on `queue`
  StoreResults results;
  StoreNotificationToken token;
  // Calls that carried a change set, and the size of the result at the latest of them.
  size_t delivered = 0, lastCount = 0;
  sqlite3* raw = nullptr;
  sqlite3_stmt* select = nullptr;
  // The next unused message number. Modifications draw from it too, so that each edited text is
  // new.
  int64_t next = 0;
  // The fixed seed repeats the same sequence of draws from run to run.
  std::mt19937_64 random{42};

  ~RefreshFixture() {
    // The background handle belongs to the queue and is released there; sync() waits, so it is
    // gone before the other members are destroyed. A fixture without a queue skips this, and the
    // two SQLite calls below accept null.
    if (queue) queue->sync([this] { background.reset(); });
    sqlite3_finalize(select);
    sqlite3_close_v2(raw);
  }
};

// The map itself is not destroyed at exit; main() clears it, so the stores close while the main
// queue can still run.
std::map<int64_t, std::unique_ptr<RefreshFixture>>& refreshFixtures() {
  static auto* fixtures = new std::map<int64_t, std::unique_ptr<RefreshFixture>>();
  return *fixtures;
}

// Builds the fixture of a size on first use and returns the same one afterwards, so changes made
// by one benchmark remain for the next of that size.
RefreshFixture& refreshFixture(int64_t rows) {
  auto& slot = refreshFixtures()[rows];
  if (slot) return *slot;
  slot = std::make_unique<RefreshFixture>();
  RefreshFixture& f = *slot;
  auto config = configuration("refresh_" + std::to_string(rows) + ".sqlite");
  removeFile(config.path);
  f.store = Store::open(config);
  f.store->write([&] {
    for (int64_t i = 0; i < rows; ++i) {
      Json m = message(i);
      // Random times over 10^9 seconds replace the rising dates of message(), so the sorted order
      // differs from the insertion order and new rows land anywhere in the result.
      m["createdAt"] = static_cast<double>(f.random() % 1000000000);  // seconds since 1970
      f.store->createOrUpdate<BenchMessage>(m);
    }
  });
  // The fill used the numbers 0 to rows - 1.
  f.next = rows;
  f.results = f.store->objects<BenchMessage>().sorted("createdAt");
  // The fixture is held by a unique_ptr, so this address stays good when the map gains entries.
  RefreshFixture* fp = &f;
  f.token = f.results.observe([fp](const StoreResults& r, const auto& c, const auto&) {
    // A call without a change set is not a delivered change and must not be counted.
    if (!c) return;
    ++fp->delivered;
    fp->lastCount = r.count();
  });
  // Whatever the fill and observe() left to do is done here, so that it doesn't fall into the
  // first timed refresh.
  MainQueue::shared().runPending();
  f.store->refresh();
  f.queue = std::make_shared<DispatchQueue>("bench.writer");
  // The handle is opened on the queue that will use it, and sync() has it ready when the fixture
  // is returned.
  f.queue->sync([&] { f.background = Store::open(config, f.queue); });
  f.raw = openRaw(config.path);
  // Prepared after the store has made its table. `_k` breaks ties between equal dates, which gives
  // one definite order.
  sqlite3_prepare_v3(
      f.raw, "SELECT _k, \"createdAt\" FROM \"BenchMessage\" ORDER BY \"createdAt\" ASC, _k ASC",
      -1, SQLITE_PREPARE_PERSISTENT, &f.select, nullptr);
  return f;
}

// The change of one iteration, drawn from the result as last delivered and committed on
// the store's own handle or on the background handle.
void commitChange(RefreshFixture& f, ChangeKind kind, int64_t changes, bool background) {
  const auto& keys = f.results.keys();
  struct Step {
    int64_t key = 0;
    Json inserted;
    int64_t value = 0;
  };
  // The draws are made first and kept as keys and values, not records, because the write may run
  // on another thread with another handle, which must look the rows up for itself.
  std::vector<Step> steps;
  for (int64_t c = 0; c < changes; ++c) {
    Step step;
    if (kind == ChangeKind::insert) {
      step.inserted = message(f.next++);
      step.inserted["createdAt"] = static_cast<double>(f.random() % 1000000000);
    } else {
      // An empty result offers no row to pick; the commit then has no steps.
      if (keys.empty()) break;
      step.key = keys[f.random() % keys.size()];
      // A move takes a new random date in seconds. A modification takes a fresh number, so the
      // text differs from the one before and the write is a real change.
      step.value =
          kind == ChangeKind::move ? static_cast<int64_t>(f.random() % 1000000000) : f.next++;
    }
    steps.push_back(std::move(step));
  }
  // Takes the handle as an argument, so the same steps can go through either one; the rows are
  // fetched from the handle that writes them. One write() makes the steps a single commit.
  auto commit = [&](Store& store) {
    const StoreResults all = store.objects<BenchMessage>();
    store.write([&] {
      for (const Step& step : steps) {
        if (kind == ChangeKind::insert) {
          store.createOrUpdate<BenchMessage>(step.inserted);
          continue;
        }
        auto row = all.objectForKey(step.key);
        switch (kind) {
          case ChangeKind::remove:
            store.deleteObject(*row);
            break;
          case ChangeKind::modify:
            row->setValue("text", StoreValue("edited " + std::to_string(step.value)));
            break;
          case ChangeKind::move:
            row->setValue("createdAt", StoreValue(StoreDate(std::chrono::seconds(step.value))));
            break;
          default:
            break;
        }
      }
    });
  };
  // sync() returns once the commit is done, so the refresh that follows on the main handle can see
  // it.
  if (background) {
    f.queue->sync([&] { commit(*f.background); });
  } else {
    commit(*f.store);
  }
}

// Reads the key and sort value of each row in order, keeping the keys in a vector. Returns the
// seconds taken and puts the row count in `count`.
double timedSelect(RefreshFixture& f, size_t* count) {
  std::vector<int64_t> keys;
  // Reserved before the clock starts, so growing the vector doesn't add to the baseline.
  keys.reserve(f.lastCount + 128);
  auto start = Clock::now();
  // Running the statement to its end closed its read transaction, so after the reset it sees the
  // latest commit.
  sqlite3_reset(f.select);
  uint64_t sum = 0;  // only keeps the reads alive: wrapping is fine
  while (sqlite3_step(f.select) == SQLITE_ROW) {
    keys.push_back(sqlite3_column_int64(f.select, 0));
    sum += static_cast<uint64_t>(sqlite3_column_int64(f.select, 1));
  }
  double t = std::chrono::duration<double>(Clock::now() - start).count();
  benchmark::DoNotOptimize(sum);
  benchmark::DoNotOptimize(keys.data());
  *count = keys.size();
  return t;
}

void BM_Refresh(benchmark::State& state) {
  const int64_t rows = state.range(0), changes = state.range(1);
  const auto kind = static_cast<ChangeKind>(state.range(2));
  const bool background = state.range(3) != 0;
  state.SetLabel(std::string(kindName(kind)) + (background ? ", background writer" : ""));
  RefreshFixture& f = refreshFixture(rows);
  double ours = 0, bare = 0;
  // The fixture's count runs on across benchmarks of the same size, so the check at the end needs
  // the starting value.
  size_t before = f.delivered;
  for (auto _ : state) {
    // Deletions and insertions alternate with their opposite, untimed, so that the
    // result keeps its size.
    if (kind == ChangeKind::remove) commitChange(f, ChangeKind::insert, changes, background);
    if (kind == ChangeKind::insert) commitChange(f, ChangeKind::remove, changes, background);
    // Takes in the opposite change, untimed, so that the timed refresh handles just the measured
    // one and commitChange draws from an up-to-date result.
    f.store->refresh();
    commitChange(f, kind, changes, background);
    auto start = Clock::now();
    f.store->refresh();
    double t = std::chrono::duration<double>(Clock::now() - start).count();
    ours += t;
    state.SetIterationTime(t);

    size_t count = 0;
    timedSelect(f, &count);  // warms the baseline's connection after the commit
    bare += timedSelect(f, &count);
    // lastCount comes from the observer, so this compares the size it was told with the size in
    // the file.
    if (count != f.lastCount) state.SkipWithError("the result and the query disagree");
  }
  // A lower bound of one delivery per iteration: 20 iterations need at least 20.
  if (f.delivered - before < static_cast<size_t>(state.iterations()))
    state.SkipWithError("a change was not delivered");
  MainQueue::shared().runPending();
  state.counters["store_us"] = ours * 1e6 / state.iterations();
  state.counters["select_us"] = bare * 1e6 / state.iterations();
  // Above 1, a refresh costs more than selecting the whole result again.
  state.counters["ratio"] = ours / bare;
}

// The order of the arguments must match the state.range() calls of BM_Refresh. Three sizes, three
// change counts, four kinds and two writers give 72 runs; a single size gives 24.
void refreshMatrix(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rows", "changes", "kind", "background"});
  const std::vector<int64_t> sizes =
      bench::tiny() ? std::vector<int64_t>{100} : std::vector<int64_t>{1000, 10000, 100000};
  for (int64_t rows : sizes) {
    for (int64_t changes : {1, 10, 100}) {
      for (int kind = 0; kind < 4; ++kind) {
        for (int background : {0, 1}) b->Args({rows, changes, kind, background});
      }
    }
  }
  // A fixed count bounds the untimed commits and selects, which manual time doesn't see.
  b->Iterations(bench::size(20, 1));
}
BENCHMARK(BM_Refresh)->Apply(refreshMatrix)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A commit on a background handle to the call of a main-queue observer of a 10,000-row
// result; median. Baseline: a raw INSERT commit on a second connection plus a bare
// SELECT of the result's keys, the work the notification path cannot avoid.
void BM_BackgroundCommitToMainObserver(benchmark::State& state) {
  auto config = configuration("latency.sqlite");
  removeFile(config.path);
  auto store = Store::open(config);
  store->write([&] {
    for (int64_t i = 0; i < kLatencyRows; ++i) store->createOrUpdate<BenchMessage>(message(i));
  });
  auto results = store->objects<BenchMessage>().sorted("createdAt");
  std::atomic<int64_t> called{0};
  Clock::time_point calledAt;
  auto token = results.observe([&](const StoreResults&, const auto& c, const auto&) {
    if (!c) return;
    // The time is stored before the count goes up, so a waiter that sees the new count also finds
    // its time.
    calledAt = Clock::now();
    ++called;
  });
  // The condition is never true, so the main queue runs for the full 10 ms. This lets a first call
  // without changes pass before timing starts.
  MainQueue::shared().runUntil([&] { return false; }, std::chrono::milliseconds(10));
  auto queue = std::make_shared<DispatchQueue>("bench.background");
  std::shared_ptr<Store> background;
  queue->sync([&] { background = Store::open(config, queue); });

  sqlite3* rawWriter = openRaw(tempDir() + "/latency_raw.sqlite");
  createRawTable(rawWriter);
  // This file is not removed beforehand, so rows of an earlier run may remain; their ids would
  // collide with those inserted below.
  sqlite3_exec(rawWriter, "DELETE FROM m", nullptr, nullptr, nullptr);
  sqlite3_stmt* rawInsert = nullptr;
  sqlite3_prepare_v2(rawWriter, "INSERT INTO m(id, createdAt) VALUES(?, ?)", -1, &rawInsert,
                     nullptr);
  sqlite3_exec(rawWriter, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < kLatencyRows; ++i) {
    sqlite3_reset(rawInsert);
    std::string id = "r" + std::to_string(i);
    sqlite3_bind_text(rawInsert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(rawInsert, 2, i);
    sqlite3_step(rawInsert);
  }
  sqlite3_exec(rawWriter, "COMMIT", nullptr, nullptr, nullptr);
  // Reads go through a connection other than the writer's, as the observed store and the
  // background handle are separate too.
  sqlite3* rawReader = openRaw(tempDir() + "/latency_raw.sqlite");
  sqlite3_stmt* rawSelect = nullptr;
  sqlite3_prepare_v2(rawReader, "SELECT rowid FROM m ORDER BY createdAt ASC, rowid ASC", -1,
                     &rawSelect, nullptr);

  std::vector<double> latencies, baselines;
  // Numbers past the fill give new ids on both sides. With 10,000 rows the first iteration adds
  // msg-10000 to the store and, after the increment, r10001 to the raw table.
  int64_t next = kLatencyRows;
  for (auto _ : state) {
    int64_t before = called.load();
    Json m = message(next++);
    // The clock starts before the block is queued, so the hop to the background queue is part of
    // the latency.
    auto start = Clock::now();
    queue->async(
        [&, m] { background->write([&] { background->createOrUpdate<BenchMessage>(m); }); });
    // The observer is called from the main queue, which has to be run here for the call to arrive.
    MainQueue::shared().runUntil([&] { return called.load() > before; }, std::chrono::seconds(5));
    // Measured to the moment noted in the observer, which leaves out the return from runUntil.
    double t = std::chrono::duration<double>(calledAt - start).count();
    latencies.push_back(t);
    state.SetIterationTime(t);

    start = Clock::now();
    sqlite3_reset(rawInsert);
    std::string id = "r" + std::to_string(next);
    sqlite3_bind_text(rawInsert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(rawInsert, 2, next);
    sqlite3_exec(rawWriter, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_step(rawInsert);
    sqlite3_exec(rawWriter, "COMMIT", nullptr, nullptr, nullptr);
    std::vector<int64_t> keys;
    sqlite3_reset(rawSelect);
    while (sqlite3_step(rawSelect) == SQLITE_ROW)
      keys.push_back(sqlite3_column_int64(rawSelect, 0));
    baselines.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  // The handle is released on its own queue, before the locals it was used with go away.
  queue->sync([&] { background.reset(); });
  // Sorts a copy and takes the middle: index 50 of 101 samples, index 0 of one. It needs at least
  // one sample.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["median_us"] = median(latencies) * 1e6;
  state.counters["raw_median_us"] = median(baselines) * 1e6;
  state.counters["ratio"] = median(latencies) / median(baselines);
  sqlite3_finalize(rawInsert);
  sqlite3_finalize(rawSelect);
  sqlite3_close_v2(rawWriter);
  sqlite3_close_v2(rawReader);
}
BENCHMARK(BM_BackgroundCommitToMainObserver)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(bench::size(101, 1));

// A warm property read on a live record (the value is cached until the next commit),
// against the SQLite read of that one column that a read through to the file would cost.
void BM_WarmPropertyRead(benchmark::State& state) {
  auto config = configuration("warm.sqlite");
  removeFile(config.path);
  auto store = Store::open(config);
  std::shared_ptr<BenchMessage> record;
  store->write([&] { record = store->createOrUpdate<BenchMessage>(message(1)); });
  // An untimed first read, so the loop below starts with the value cached; nothing commits while
  // it runs.
  benchmark::DoNotOptimize(record->segment());

  sqlite3* raw = openRaw(config.path);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(raw, "SELECT segment FROM \"BenchMessage\" WHERE _k = ?", -1, &select,
                     nullptr);
  const int64_t key = record->storeKey();
  const int kReads = static_cast<int>(bench::size(100000, 1000));
  double ours = 0, rawTime = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    int64_t sum = 0;
    for (int i = 0; i < kReads; ++i) {
      sum += record->segment();
      // Makes the compiler assume memory has changed, so it can't read the property once and reuse
      // the value.
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sum);
    double t = std::chrono::duration<double>(Clock::now() - start).count();
    ours += t;
    // Time per read, not per iteration, so the reported figure compares directly with read_ns.
    state.SetIterationTime(t / kReads);

    start = Clock::now();
    // SQLite does a hundredth of the reads and its time is multiplied by 100: for 100,000 reads it
    // does 1,000, and 1 ms for those counts as 100 ms, or 1,000 ns a read.
    for (int i = 0; i < kReads / 100; ++i) {
      sqlite3_reset(select);
      sqlite3_bind_int64(select, 1, key);
      sqlite3_step(select);
      sum += sqlite3_column_int64(select, 0);
    }
    benchmark::DoNotOptimize(sum);
    rawTime += std::chrono::duration<double>(Clock::now() - start).count() * 100;
  }
  state.counters["read_ns"] = ours * 1e9 / (kReads * state.iterations());
  state.counters["sqlite_read_ns"] = rawTime * 1e9 / (kReads * state.iterations());
  state.counters["ratio"] = ours / rawTime;
  // The optional string too (a copy of the cached text).
  auto start = Clock::now();
  // Timed once, after the iterations, so it is divided by kReads alone.
  for (int i = 0; i < kReads; ++i) benchmark::DoNotOptimize(record->text());
  state.counters["string_read_ns"] =
      std::chrono::duration<double>(Clock::now() - start).count() * 1e9 / kReads;
  sqlite3_finalize(select);
  sqlite3_close_v2(raw);
}
BENCHMARK(BM_WarmPropertyRead)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond)
    ->Iterations(bench::size(20, 1));

}  // namespace
}  // namespace kiv

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // An argument that the library doesn't know ends the run here instead of being ignored.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Closes the observed stores and their background handles before static destruction; the main
  // queue then runs what that left behind.
  kiv::refreshFixtures().clear();
  kiv::MainQueue::shared().runPending();
  return 0;
}
