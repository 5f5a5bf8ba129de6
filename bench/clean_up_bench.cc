// The data store's start-up clean-up where it has nothing to remove: 1,000 channels with
// 100,000 stored rows among them (the rows of each channel: the user's own member row,
// other members, a few of them banned or gone). Each iteration opens the same file with
// its clean-up, as a client's start-up does, and bare (the store open alone), one after
// the other; medians of the iterations and their ratio.
//   build/release/clean_up_bench
//   KIV_BENCH_ROWS=2000 build/release/clean_up_bench   (a tiny run)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/client/client.h"
#include "kiv/client/store_files.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/platform/store/store.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRowsPerChannel = 100;
constexpr const char* kMe = "me";

int rows() {
  const char* rows = std::getenv("KIV_BENCH_ROWS");
  return rows && std::atoi(rows) > 0 ? std::atoi(rows) : 100000;
}

std::string storePath() {
  static std::string path = [] {
    char pattern[] = "/tmp/kiv_clean_up_bench_XXXXXX";
    return std::string(::mkdtemp(pattern)) + "/store.sqlite";
  }();
  return path;
}

// Channels of kRowsPerChannel rows each, in which the user is a member.
void fill(const std::string& path, int channels) {
  auto store = initializeStoreAtURL(path, KivClient::dataStoreClasses());
  kivTransactionWithBlock(*store, [&] {
    for (int c = 0; c < channels; ++c) {
      const std::string channelId = "channel" + std::to_string(c);
      KivChannelModel::kivCreateOrUpdateInStore(
          *store,
          {{"channelId", channelId}, {"type", "standard"}, {"currentUserMembership", "member"}});
      KivChannelUserModel::kivCreateOrUpdateInStore(
          *store, {{"channelId", channelId}, {"userId", kMe}, {"membership", "member"}});
      for (int m = 1; m < kRowsPerChannel; ++m) {
        // Other users' rows that are not "member" must not remove the channel.
        const char* membership = m % 20 == 0 ? "banned" : m % 20 == 1 ? "none" : "member";
        KivChannelUserModel::kivCreateOrUpdateInStore(*store,
                                                      {{"channelId", channelId},
                                                       {"userId", "user" + std::to_string(m)},
                                                       {"membership", membership}});
      }
    }
  });
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double timed(const std::function<std::shared_ptr<Store>()>& open, size_t channels,
             benchmark::State& state) {
  const auto start = Clock::now();
  auto store = open();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!store || store->count<KivChannelModel>() != channels) state.SkipWithError("changed");
  return seconds;
}

void BM_OpenWithCleanUpAgainstBareOpen(benchmark::State& state) {
  const int channels = std::max(1, rows() / kRowsPerChannel);
  const std::string path = storePath();
  fill(path, channels);
  const auto classes = KivClient::dataStoreClasses();
  std::vector<double> withCleanUp, bare;
  for (auto _ : state) {
    withCleanUp.push_back(
        timed([&] { return initializeDataStoreAtURL(path, classes, std::string(kMe)); }, channels,
              state));
    bare.push_back(timed([&] { return initializeStoreAtURL(path, classes); }, channels, state));
    state.SetIterationTime(withCleanUp.back());
  }
  state.counters["channels"] = channels;
  state.counters["rows"] = channels * kRowsPerChannel;
  state.counters["clean_up_open_ms"] = median(withCleanUp) * 1e3;
  state.counters["bare_open_ms"] = median(bare) * 1e3;
  state.counters["ratio"] = median(withCleanUp) / median(bare);
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_OpenWithCleanUpAgainstBareOpen)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21);

}  // namespace
}  // namespace kiv

BENCHMARK_MAIN();
