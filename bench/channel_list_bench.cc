// The live channel list (member channels sorted by lastActivity, newest first) over
// 10,000 stored channels with one observer: the time from a background write that moves
// one channel to the top (submitted on the client's background store writer) to the
// observer's call, against the list's own SQL query run bare on the same file, on a warm
// connection with its statement prepared once, in the same run. Median of the iterations.
// Two ways to the list: from the query factory alone, and from a channel repository,
// whose unread total observes the member channels as well (a second live result that
// every commit refreshes).
//   build/release/channel_list_bench
//   KIV_BENCH_ROWS=200 build/release/channel_list_bench   (a tiny run)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/member_channels.h"
#include "bench/offline_client.h"
#include "kiv/channel/channel_query_builder.h"
#include "kiv/channel/channel_repository.h"
#include "kiv/channel/model/channel.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/transactions/channel_query_transaction.h"
#include "kiv/client/client.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/internal/unicode_contains.h"
#include "kiv/platform/store/store.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;
using bench::serviceDate;

int rows() {
  const char* rows = std::getenv("KIV_BENCH_ROWS");
  return rows && std::atoi(rows) > 0 ? std::atoi(rows) : 10000;
}

const std::string& tempDir() { return bench::scratchDir("channel_list_bench"); }

std::string channelId(int i) { return bench::memberChannelId(i); }

// A client whose session never connects: the list's page requests wait in its queue.
std::shared_ptr<KivClient> makeClient(const std::string& dir, int count) {
  return bench::makeOfflineClient(
      dir, [count](Store& store) { bench::fillMemberChannels(store, count); });
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void moveToTopToObserver(benchmark::State& state, bool throughRepository) {
  const int count = rows();
  const std::string dir = tempDir() + (throughRepository ? "/repository" : "/list");
  std::filesystem::create_directories(dir);
  auto client = makeClient(dir, count);
  std::shared_ptr<KivChannelRepository> repository;
  std::shared_ptr<KivCollection> list;
  if (throughRepository) {
    repository = KivChannelRepository::initWithClient(client);
    list = repository->channelsForFilter(KivChannelQueryFilter::member);
  } else {
    list =
        KivChannelQueryBuilder(client)
            .standardTypeWithBuilder(KivStandardChannelQueryBuilder(KivChannelQueryFilter::member))
            ->query();
  }
  int calls = 0;
  Clock::time_point calledAt;
  auto token = list->observeWithBlock([&](const auto&, const auto& change, const auto&) {
    if (!change) return;
    calledAt = Clock::now();
    ++calls;
  });
  MainQueue::shared().runFor(std::chrono::milliseconds(20));

  // The same query, bare.
  bench::BareMemberChannels bare(dir + "/store.sqlite", "_k", "");
  if (!bare.error.empty()) {
    state.SkipWithError(bare.error.c_str());
    return;
  }
  sqlite3_stmt* select = bare.stmt;

  std::vector<double> listTimes, bareTimes;
  int moved = 0;
  for (auto _ : state) {
    ++moved;
    const std::string id = channelId((moved * 7919) % count);
    const nlohmann::json change = {{"channelId", id},
                                   {"lastActivity", serviceDate((count + moved) * 60)}};
    const int before = calls;
    const auto start = Clock::now();
    client->kivAsyncBackgroundStoreTransaction([change](Store* store) {
      kivTransactionWithBlock(*store,
                              [&] { KivChannelModel::kivCreateOrUpdateInStore(*store, change); });
    });
    MainQueue::shared().runUntil([&] { return calls > before; }, std::chrono::seconds(5));
    const double t = std::chrono::duration<double>(calledAt - start).count();
    listTimes.push_back(t);
    state.SetIterationTime(t);
    auto top = list->objectAtIndexAs<KivChannel>(0);
    if (calls == before || !top || top->channelId() != id) state.SkipWithError("not moved");

    const auto bareStart = Clock::now();
    std::vector<int64_t> keys;
    keys.reserve(static_cast<size_t>(count));
    sqlite3_reset(select);
    while (sqlite3_step(select) == SQLITE_ROW) keys.push_back(sqlite3_column_int64(select, 0));
    bareTimes.push_back(std::chrono::duration<double>(Clock::now() - bareStart).count());
    benchmark::DoNotOptimize(keys.data());
    const auto topRecord = top ? top->channelModel() : nullptr;
    if (keys.size() != static_cast<size_t>(count) || !topRecord ||
        keys.front() != topRecord->storeKey()) {
      state.SkipWithError("the bare query differs");
    }
  }
  state.counters["rows"] = count;
  state.counters["list_median_us"] = median(listTimes) * 1e6;
  state.counters["bare_query_median_us"] = median(bareTimes) * 1e6;
  state.counters["ratio"] = median(listTimes) / median(bareTimes);
  token.reset();
  list.reset();
  repository.reset();
  MainQueue::shared().runFor(std::chrono::milliseconds(20));
}
void BM_ListMoveToTopToObserver(benchmark::State& state) { moveToTopToObserver(state, false); }
BENCHMARK(BM_ListMoveToTopToObserver)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(101);

void BM_RepositoryListMoveToTopToObserver(benchmark::State& state) {
  moveToTopToObserver(state, true);
}
BENCHMARK(BM_RepositoryListMoveToTopToObserver)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(101);

}  // namespace
}  // namespace kiv

BENCHMARK_MAIN();
