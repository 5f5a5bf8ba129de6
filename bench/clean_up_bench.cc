// The data store's start-up clean-up where it has nothing to remove: 100,000 stored
// messages over 1,000 channels (the message count reaches the largest band, so the
// message purge runs with its 7-day lifetime), and in each channel the user's own
// member row and nine other members' rows, two of them banned or gone. Two ages:
// - fresh: every message fetched today;
// - mostly old: all but each channel's newest message fetched 30 days ago, so every
//   channel must be looked at, and none goes, for its newest message is recent.
// Each iteration opens the same file with its clean-up, as a client's start-up does,
// and bare (the store open alone), one after the other; medians of the iterations and
// their ratio.
//   build/release/clean_up_bench
//   KIV_BENCH_TINY=1 build/release/clean_up_bench   (a tiny run: 2,000 messages, 3 rounds)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/client/client.h"
#include "kiv/client/store_files.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message_model.h"
#include "kiv/platform/store/store.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessagesPerChannel = 100;
constexpr int kMembersPerChannel = 10;
constexpr const char* kMe = "me";

int rows() { return static_cast<int>(bench::size(100000, 2000)); }
int iterations() { return static_cast<int>(bench::size(21, 3)); }

const std::string& tempDir() { return bench::scratchDir("clean_up_bench"); }

std::string messageId(const std::string& channelId, int i) {
  return channelId + "-" + std::to_string(i);
}

// Channels in which the user is a member, with their members and messages; with
// `mostlyOld`, all but the newest message of each channel were fetched 30 days ago.
void fill(const std::string& path, int channels, bool mostlyOld) {
  auto store = initializeStoreAtURL(path, KivClient::dataStoreClasses());
  const double monthAgo =
      std::chrono::duration<double>(
          (std::chrono::system_clock::now() - std::chrono::hours(24 * 30)).time_since_epoch())
          .count();
  kivTransactionWithBlock(*store, [&] {
    for (int c = 0; c < channels; ++c) {
      const std::string channelId = "channel" + std::to_string(c);
      KivChannelModel::kivCreateOrUpdateInStore(
          *store,
          {{"channelId", channelId}, {"type", "standard"}, {"currentUserMembership", "member"}});
      KivChannelUserModel::kivCreateOrUpdateInStore(
          *store, {{"channelId", channelId}, {"userId", kMe}, {"membership", "member"}});
      for (int m = 1; m < kMembersPerChannel; ++m) {
        // Other users' rows that are not "member" must not remove the channel.
        const char* membership = m == 1 ? "banned" : m == 2 ? "none" : "member";
        KivChannelUserModel::kivCreateOrUpdateInStore(*store,
                                                      {{"channelId", channelId},
                                                       {"userId", "user" + std::to_string(m)},
                                                       {"membership", membership}});
      }
      for (int i = 0; i < kMessagesPerChannel; ++i) {
        KivMessageModel::kivCreateOrUpdateInStore(
            *store, {{"messageId", messageId(channelId, i)},
                     {"channelId", channelId},
                     {"userId", "user" + std::to_string(i % kMembersPerChannel)},
                     {"type", "text"},
                     {"channelSegment", i + 1},
                     {"data", {{"text", "hello"}}}});
        // The import stamps the fetch time; an older one is written over it.
        if (mostlyOld && i + 1 < kMessagesPerChannel) {
          store->createOrUpdate<KivMessageModel>(
              {{"messageId", messageId(channelId, i)}, {"_lastFetchTime", monthAgo}});
        }
      }
    }
  });
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The seconds `open` takes; a store whose channels or messages changed is an error.
double timed(const std::function<std::shared_ptr<Store>()>& open, size_t channels,
             benchmark::State& state) {
  const auto start = Clock::now();
  auto store = open();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!store || store->count<KivChannelModel>() != channels ||
      store->count<KivMessageModel>() != channels * kMessagesPerChannel) {
    state.SkipWithError("the clean-up removed something");
  }
  return seconds;
}

void openWithCleanUpAgainstBareOpen(benchmark::State& state, bool mostlyOld) {
  const int channels = std::max(1, rows() / kMessagesPerChannel);
  const std::string path = tempDir() + (mostlyOld ? "/old.sqlite" : "/fresh.sqlite");
  fill(path, channels, mostlyOld);
  const auto classes = KivClient::dataStoreClasses();
  const size_t expected = static_cast<size_t>(channels);
  std::vector<double> withCleanUp, bare;
  for (auto _ : state) {
    withCleanUp.push_back(
        timed([&] { return initializeDataStoreAtURL(path, classes, std::string(kMe)); }, expected,
              state));
    bare.push_back(timed([&] { return initializeStoreAtURL(path, classes); }, expected, state));
    state.SetIterationTime(withCleanUp.back());
  }
  state.counters["channels"] = channels;
  state.counters["messages"] = channels * kMessagesPerChannel;
  state.counters["clean_up_open_ms"] = median(withCleanUp) * 1e3;
  state.counters["bare_open_ms"] = median(bare) * 1e3;
  state.counters["ratio"] = median(withCleanUp) / median(bare);
}

void BM_OpenWithCleanUpAgainstBareOpen_Fresh(benchmark::State& state) {
  openWithCleanUpAgainstBareOpen(state, false);
}
BENCHMARK(BM_OpenWithCleanUpAgainstBareOpen_Fresh)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations());

void BM_OpenWithCleanUpAgainstBareOpen_MostlyOld(benchmark::State& state) {
  openWithCleanUpAgainstBareOpen(state, true);
}
BENCHMARK(BM_OpenWithCleanUpAgainstBareOpen_MostlyOld)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations());

}  // namespace
}  // namespace kiv

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(kiv::tempDir(), ec);
  return 0;
}
