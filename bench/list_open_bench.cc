// Opening a channel's live message list (KivMessageRepository::messagesWithChannelId,
// oldest first) over channels of 1,000 / 10,000 / 100,000 / 1,000,000 stored messages in
// one file, against a bare SELECT of the same 20-row page on a warm connection to a file
// of the same rows with the index the message record declares for that order, in the
// same run:
// - open: from making the list, through the main queue's hop that delivers its window,
//   to count() and the id of each of its 20 rows read;
// - heap: what an observed list over the largest channel holds;
// - the same opening for the user list (all users by display name) over 100,000 and
//   1,000,000 stored users, and for the channel list (member channels, latest activity
//   first) over 10,000 stored channels.
// Medians of the iterations. The client never connects: the first page waits in its queue.
//   build/release/list_open_bench
//   KIV_BENCH_TINY=1 build/release/list_open_bench   (a tiny run)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/member_channels.h"
#include "bench/offline_client.h"
#include "kiv/channel/channel_query_builder.h"
#include "kiv/channel/model/channel.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/client/client.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/message_repository.h"
#include "kiv/message/model/message.h"
#include "kiv/message/model/message_model.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user.h"
#include "kiv/user/model/user_model.h"
#include "kiv/user/user_repository.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;
using bench::serviceDate;
constexpr int kPage = 20;

const std::string& tempDir() { return bench::scratchDir("list_open_bench"); }

std::vector<int64_t> channelSizes() {
  if (bench::tiny()) return {100, 400};
  return {1000, 10000, 100000, 1000000};
}
std::string channelOf(int64_t size) { return "c" + std::to_string(size); }
int iterations(int64_t size) { return bench::tiny() ? 2 : size >= 1000000 ? 5 : 21; }

const char* kText = "a message of some ordinary length, as people write them";

// Every channel's messages, the channels interleaved (one write each of 10,000), one
// message every ten seconds per channel.
void fill(Store& store) {
  const auto sizes = channelSizes();
  kivTransactionWithBlock(store, [&] {
    for (int64_t size : sizes)
      KivChannelModel::kivCreateOrUpdateInStore(store, {{"channelId", channelOf(size)}, {"type", "standard"}});
  });
  const int64_t largest = sizes.back();
  for (int64_t from = 0; from < largest; from += 10000) {
    kivTransactionWithBlock(store, [&] {
      for (int64_t i = from; i < std::min(largest, from + 10000); ++i) {
        for (int64_t size : sizes) {
          if (i >= size) continue;
          KivMessageModel::kivCreateOrUpdateInStore(
              store, {{"messageId", channelOf(size) + "m" + std::to_string(i)},
                      {"channelId", channelOf(size)},
                      {"userId", "u" + std::to_string(i % 50)},
                      {"type", "text"},
                      {"data", {{"text", kText}}},
                      {"createdAt", serviceDate(86400 + i * 10 % (300 * 86400))},
                      {"channelSegment", i + 1}});
        }
      }
    });
  }
}

// A bare baseline: rows in a table of their own, indexed for the list's order, and the
// page read with one prepared statement on a warm connection.
struct Bare {
  sqlite3* db = nullptr;
  sqlite3_stmt* page = nullptr;
  int columns = 0;

  // `schema` makes the table and its index; `fill` inserts with `insert`; `select` reads
  // a page of rows, its first column the row key and `?` (when any) the channel.
  Bare(const std::string& file, const char* schema, const char* insertSql,
       const std::function<void(sqlite3_stmt*)>& fill, const char* select) {
    const std::string path = tempDir() + "/" + file;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, insertSql, -1, &insert, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    fill(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_prepare_v2(db, select, -1, &page, nullptr);
    columns = sqlite3_column_count(page);
  }
  ~Bare() {
    sqlite3_finalize(page);
    sqlite3_close(db);
  }
  // The page read, every column of every row; the bytes read, so nothing is skipped.
  size_t run(const std::string& channel = {}) {
    if (!channel.empty()) sqlite3_bind_text(page, 1, channel.c_str(), -1, SQLITE_TRANSIENT);
    size_t bytes = 0;
    while (sqlite3_step(page) == SQLITE_ROW) {
      for (int c = 1; c < columns; ++c) bytes += static_cast<size_t>(sqlite3_column_bytes(page, c));
    }
    sqlite3_reset(page);
    return bytes;
  }
  // Runs `step(insert)` after binding text columns, then resets.
  static void insertTexts(sqlite3_stmt* insert, const std::vector<std::string>& texts) {
    for (size_t i = 0; i < texts.size(); ++i)
      sqlite3_bind_text(insert, static_cast<int>(i) + 1, texts[i].c_str(), -1, SQLITE_TRANSIENT);
  }
};

Bare bareMessages() {
  const std::string data = std::string("{\"text\":\"") + kText + "\"}";
  return Bare(
      "bare_messages.sqlite",
      "CREATE TABLE m(_k INTEGER PRIMARY KEY, messageId TEXT, channelId TEXT, userId TEXT, "
      "type TEXT, data TEXT, createdAt REAL, channelSegment INTEGER); "
      "CREATE INDEX m_order ON m(channelId, createdAt, channelSegment, messageId)",
      "INSERT INTO m VALUES(NULL, ?, ?, ?, 'text', ?, ?, ?)",
      [&](sqlite3_stmt* insert) {
        const auto sizes = channelSizes();
        for (int64_t i = 0; i < sizes.back(); ++i) {
          for (int64_t size : sizes) {
            if (i >= size) continue;
            const std::string channel = channelOf(size);
            Bare::insertTexts(insert, {channel + "m" + std::to_string(i), channel,
                                       "u" + std::to_string(i % 50), data});
            sqlite3_bind_double(insert, 5, 86400.0 + static_cast<double>(i * 10 % (300 * 86400)));
            sqlite3_bind_int64(insert, 6, i + 1);
            sqlite3_step(insert);
            sqlite3_reset(insert);
          }
        }
      },
      "SELECT _k, messageId, userId, data, createdAt FROM m WHERE channelId = ? "
      "ORDER BY createdAt ASC, channelSegment ASC, messageId ASC, _k ASC LIMIT 20");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

size_t heapInUse() {
  malloc_trim(0);
  return mallinfo2().uordblks;
}

// Runs the main queue until what is posted now, the list's window delivery among it, ran.
void hop() {
  bool done = false;
  MainQueue::shared().async([&done] { done = true; });
  MainQueue::shared().runUntil([&] { return done; }, std::chrono::seconds(60));
}

// Times opening a list `iterations` times (made by `open`, shown through the main
// queue's hop, the id of each row read by `idOf`) and the bare page beside it, and sets
// the counters list_us_, bare_us_ and ratio_ of `rows`; answers the list's median (us).
double timeOpening(benchmark::State& state, int64_t rows, int iterations,
                   const std::function<size_t()>& bare,
                   const std::function<std::shared_ptr<KivCollection>()>& open,
                   const std::function<std::optional<std::string>(KivCollection&, size_t)>& idOf) {
  std::vector<double> listTimes, bareTimes;
  bare();  // warm
  for (int i = 0; i < iterations; ++i) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(bare());
    bareTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());

    start = Clock::now();
    auto list = open();
    hop();
    size_t read = 0;
    for (size_t r = 0; r < list->count(); ++r) read += idOf(*list, r).value_or("").size();
    listTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (list->count() != static_cast<size_t>(std::min<int64_t>(rows, kPage)) || read == 0)
      state.SkipWithError("the list did not show its first page");
    list.reset();
    hop();
  }
  const double listUs = median(listTimes) * 1e6, bareUs = median(bareTimes) * 1e6;
  const std::string n = std::to_string(rows);
  state.counters["list_us_" + n] = listUs;
  state.counters["bare_us_" + n] = bareUs;
  state.counters["ratio_" + n] = listUs / bareUs;
  return listUs;
}

void BM_OpenMessageList(benchmark::State& state) {
  auto client = bench::makeOfflineClient(tempDir(), fill);
  auto repository = KivMessageRepository::initWithClient(client);
  Bare bare = bareMessages();
  hop();
  for (auto _ : state) {
    double smallest = 0;
    for (int64_t size : channelSizes()) {
      const std::string channel = channelOf(size);
      const double listUs = timeOpening(
          state, size, iterations(size), [&] { return bare.run(channel); },
          [&] { return repository->messagesWithChannelId(channel, false); },
          [](KivCollection& list, size_t r) {
            return list.objectAtIndexAs<KivMessage>(r)->messageId();
          });
      if (smallest == 0) smallest = listUs;
      state.counters["vs_smallest_" + std::to_string(size)] = listUs / smallest;
    }

    // The heap an observed list over the largest channel holds, the second time (the
    // first also pays for the store's one-time caches).
    for (int round = 0; round < 2; ++round) {
      const size_t base = heapInUse();
      auto list = repository->messagesWithChannelId(channelOf(channelSizes().back()), false);
      auto token = list->observeWithBlock([](const auto&, const auto&, const auto&) {});
      hop();
      state.counters["heap_KiB_" + std::to_string(channelSizes().back())] =
          static_cast<double>(heapInUse() - base) / 1024.0;
      token.reset();
      list.reset();
      hop();
    }
  }
  repository.reset();
  client.reset();
  hop();
}
BENCHMARK(BM_OpenMessageList)->Iterations(1)->Unit(benchmark::kMillisecond);

// The user list (all users by display name), as the app opens it at start-up, over a
// store of 100,000 and of 1,000,000 users, against the bare page of the same rows.
void BM_OpenUserList(benchmark::State& state) {
  for (auto _ : state) {
    for (int64_t users : bench::tiny() ? std::vector<int64_t>{300}
                                       : std::vector<int64_t>{100000, 1000000}) {
      const std::string n = std::to_string(users);
      auto name = [](int64_t i) { return "User " + std::to_string((i * 7919) % 1000003); };
      auto client = bench::makeOfflineClient(tempDir(), [&](Store& store) {
        for (int64_t from = 0; from < users; from += 10000) {
          kivTransactionWithBlock(store, [&] {
            for (int64_t i = from; i < std::min(users, from + 10000); ++i) {
              KivUserModel::kivCreateOrUpdateInStore(
                  store, {{"userId", "u" + std::to_string(i)}, {"displayName", name(i)}});
            }
          });
        }
      });
      auto repository = KivUserRepository::initWithClient(client);
      Bare bare(
          "bare_users_" + n + ".sqlite",
          "CREATE TABLE u(_k INTEGER PRIMARY KEY, userId TEXT, displayName TEXT); "
          "CREATE INDEX u_order ON u(displayName)",
          "INSERT INTO u VALUES(NULL, ?, ?)",
          [&](sqlite3_stmt* insert) {
            for (int64_t i = 0; i < users; ++i) {
              Bare::insertTexts(insert, {"u" + std::to_string(i), name(i)});
              sqlite3_step(insert);
              sqlite3_reset(insert);
            }
          },
          "SELECT _k, userId, displayName FROM u ORDER BY displayName ASC, _k ASC LIMIT 20");
      hop();
      timeOpening(
          state, users, iterations(users), [&] { return bare.run(); },
          [&] { return repository->getAllUsersSortedBy(KivUserSortType::displayName); },
          [](KivCollection& list, size_t r) { return list.objectAtIndexAs<KivUser>(r)->userId(); });
      repository.reset();
      client.reset();
      hop();
    }
  }
}
BENCHMARK(BM_OpenUserList)->Iterations(1)->Unit(benchmark::kMillisecond);

// The channel list (member channels, latest activity first) over 10,000 stored channels,
// against the page of the list's own query run bare on the client's file (its own
// connection, read-only, the statement prepared once).
void BM_OpenChannelList(benchmark::State& state) {
  const int64_t channels = bench::tiny() ? 200 : 10000;
  const std::string dir = tempDir() + "/channels";
  std::filesystem::create_directories(dir);
  auto client = bench::makeOfflineClient(
      dir, [&](Store& store) { bench::fillMemberChannels(store, channels); });
  bench::BareMemberChannels query(
      dir + "/store.sqlite", "_k, \"channelId\", \"displayName\", \"lastActivity\"", " LIMIT 20");
  if (!query.error.empty()) {
    state.SkipWithError(query.error.c_str());
    return;
  }
  sqlite3_stmt* page = query.stmt;
  auto bare = [&] {
    size_t bytes = 0;
    while (sqlite3_step(page) == SQLITE_ROW) {
      for (int c = 1; c < 4; ++c) bytes += static_cast<size_t>(sqlite3_column_bytes(page, c));
    }
    sqlite3_reset(page);
    return bytes;
  };
  hop();
  for (auto _ : state) {
    timeOpening(
        state, channels, iterations(channels), bare,
        [&] {
          return KivChannelQueryBuilder(client)
              .standardTypeWithBuilder(
                  KivStandardChannelQueryBuilder(KivChannelQueryFilter::member))
              ->query();
        },
        [](KivCollection& list, size_t r) {
          return list.objectAtIndexAs<KivChannel>(r)->channelId();
        });
  }
  client.reset();
  hop();
}
BENCHMARK(BM_OpenChannelList)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv

BENCHMARK_MAIN();
