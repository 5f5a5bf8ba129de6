// A live list over 10,000 stored users with one observer, against the store's own live
// result of the same query observed the same way, in the same run:
// - latency: from the commit of a 20-row page (on the main-queue handle, as a page's
//   write is) to the observer's call; median of the iterations;
// - memory: the heap a live list holds once it has delivered, against an observed
//   result of the same query.
//   build/release/live_bench
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "kiv/client/client.h"
#include "kiv/client/store_files.h"
#include "kiv/hash_flag/hash_flag_model.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/collection_transaction_protocol.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/network/session/config.h"
#include "kiv/network/session/network_session.h"
#include "kiv/network/session/session_parameters_model.h"
#include "kiv/platform/credentials/memory_credential_store.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user.h"
#include "kiv/user/model/user_model.h"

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

// 20 new users spread through the sorted result, as a page of a list would be.
void writePage(Store& store, int page) {
  store.write([&] {
    for (int j = 0; j < kPage; ++j) {
      KivUserModel::kivCreateOrUpdateInStore(
          store,
          {{"userId", "u" + std::to_string(j * (kRows / 2) + 1) + "_" + std::to_string(page)},
           {"displayName", "Paged"}});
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
    MainQueue::shared().runUntil([&] { return listCalls > before; }, std::chrono::seconds(5));
    double t = std::chrono::duration<double>(listCalledAt - committed).count();
    listTimes.push_back(t);
    state.SetIterationTime(t);

    before = plainCalls;
    writePage(*plainStore, page);
    committed = Clock::now();
    MainQueue::shared().runUntil([&] { return plainCalls > before; }, std::chrono::seconds(5));
    plainTimes.push_back(std::chrono::duration<double>(plainCalledAt - committed).count());
  }
  if (list->count() != static_cast<size_t>(KivCollection::kPageWindow))
    state.SkipWithError("window");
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
