// The write of a ban of other users ("channel.didBan"): the banned users' stored messages
// in the channel lose their data and are marked deleted. 8,000 messages of the banned
// user among 16,000 of the channel, and the ban naming that user alone or among 200,000
// ids, against raw SQLite doing the same change (one UPDATE by channel and user) on the
// same file, in the same run. Each iteration first restores the messages (untimed); the
// figures are medians and their ratio.
//   build/release/ban_bench
//   KIV_BENCH_TINY=1 build/release/ban_bench   (a tiny run: 200 messages, 2,000 ids)
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "kiv/channel/channel_events.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/client/client.h"
#include "kiv/client/store_files.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message_model.h"
#include "kiv/platform/store/store.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

int bannedMessages() { return static_cast<int>(bench::size(8000, 200)); }
int manyIds() { return static_cast<int>(bench::size(200000, 2000)); }
int iterations() { return static_cast<int>(bench::size(11, 3)); }

const std::string& tempDir() { return bench::scratchDir("ban_bench"); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Channel "c" with the banned user's messages and as many of another user's.
std::shared_ptr<Store> filledStore(const std::string& path) {
  std::filesystem::remove(path);
  auto store = initializeStoreAtURL(path, KivClient::dataStoreClasses());
  if (!store) return nullptr;
  kivTransactionWithBlock(*store, [&] {
    KivChannelModel::kivCreateOrUpdateInStore(*store, {{"channelId", "c"}});
    for (int i = 0; i < 2 * bannedMessages(); ++i) {
      KivMessageModel::kivCreateOrUpdateInStore(*store, {{"messageId", "m" + std::to_string(i)},
                                                         {"channelId", "c"},
                                                         {"userId", i % 2 ? "banned" : "other"},
                                                         {"channelSegment", i + 1},
                                                         {"data", {{"text", "hello"}}}});
    }
  });
  return store;
}

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

int64_t deletedCount(sqlite3* db) {
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM \"KivMessageModel\" WHERE \"isDeleted\" = 1", -1,
                     &count, nullptr);
  const int64_t n = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
  sqlite3_finalize(count);
  return n;
}

void banAgainstRawUpdate(benchmark::State& state, bool amongMany) {
  const std::string path = tempDir() + "/store.sqlite";
  auto store = filledStore(path);
  sqlite3* raw = nullptr;
  if (!store || sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    state.SkipWithError("the store does not open");
    return;
  }
  sqlite3_busy_timeout(raw, 5000);
  std::vector<std::string> ids;
  if (amongMany) {
    for (int i = 1; i < manyIds(); ++i) ids.push_back("absent" + std::to_string(i));
  }
  ids.push_back("banned");
  const char* restore =
      "UPDATE \"KivMessageModel\" SET \"isDeleted\" = 0, \"data\" = x'00' WHERE \"channelId\" = "
      "'c'";
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(raw,
                     "UPDATE \"KivMessageModel\" SET \"data\" = NULL, \"isDeleted\" = 1 "
                     "WHERE \"channelId\" = ? AND \"userId\" = ?",
                     -1, &update, nullptr);
  std::vector<double> library, bare;
  for (auto _ : state) {
    exec(raw, restore);
    store->refresh();
    auto start = Clock::now();
    kivTransactionWithBlock(*store, [&] { blankMessagesOfUsers(*store, "c", ids); });
    library.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (deletedCount(raw) != bannedMessages()) state.SkipWithError("the ban missed messages");

    exec(raw, restore);
    start = Clock::now();
    exec(raw, "BEGIN IMMEDIATE");
    sqlite3_bind_text(update, 1, "c", -1, SQLITE_STATIC);
    sqlite3_bind_text(update, 2, "banned", -1, SQLITE_STATIC);
    sqlite3_step(update);
    sqlite3_reset(update);
    exec(raw, "COMMIT");
    bare.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    state.SetIterationTime(library.back());
  }
  sqlite3_finalize(update);
  sqlite3_close_v2(raw);
  state.counters["ids"] = static_cast<double>(ids.size());
  state.counters["blanked"] = bannedMessages();
  state.counters["ban_ms"] = median(library) * 1e3;
  state.counters["raw_update_ms"] = median(bare) * 1e3;
  state.counters["ratio"] = median(library) / median(bare);
}

void BM_BanOfOneUserAgainstRawUpdate(benchmark::State& state) { banAgainstRawUpdate(state, false); }
BENCHMARK(BM_BanOfOneUserAgainstRawUpdate)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations());

void BM_BanAmongManyIdsAgainstRawUpdate(benchmark::State& state) {
  banAgainstRawUpdate(state, true);
}
BENCHMARK(BM_BanAmongManyIdsAgainstRawUpdate)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations());

}  // namespace
}  // namespace kiv
BENCHMARK_MAIN();
