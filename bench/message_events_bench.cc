// Messages pushed by the service as "message.didCreate", as fast as it can send them,
// into a channel whose live message list is observed, against the store's own import of
// the same events in one transaction, in the same run:
// - events per second: from asking the service for the burst until the list's observer
//   has been handed every message of it (deliveries may coalesce; none may be lost);
// - main-queue time per event: the CPU time of the main thread over the burst (the
//   responders, the store's notifications and the list's deliveries), per event.
// The baseline writes the same payloads with the same event write, all in one write;
// beside it, the same payloads handed to the background writer one write each, as the
// responder hands them (the library without its socket).
// A second bound is what the service can push at all: the JavaScript client (run by
// tests/service/bench/burst_client.js, permessage-deflate negotiated as the library's
// session has it) counting the same burst's events until the last one. The service
// (one Node process) compresses frames of at least 1,024 bytes, as engine.io does by
// default, or every frame (deflate_threshold:0), which bounds it far below the library.
//   build/release/message_events_bench      (KIV_BENCH_EVENTS=n sets the burst; 200 in the
//   tiny mode that CI runs)
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/client/client.h"
#include "kiv/client/store_files.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/message_events.h"
#include "kiv/message/message_repository.h"
#include "kiv/message/model/message_model.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/network/session/config.h"
#include "kiv/network/session/network_session.h"
#include "kiv/network/session/session_parameters_model.h"
#include "kiv/platform/credentials/memory_credential_store.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/store.h"
#include "tests/support/dev_service.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kEngineDefaultThreshold = 1024;

// One development service per compression threshold; `service` is the one in use.
std::map<int, std::unique_ptr<testing::DevService>> services;
testing::DevService* service = nullptr;

// The service that compresses frames of `threshold` bytes and more (0: every frame).
bool useService(int threshold) {
  auto& running = services[threshold];
  if (!running) {
    testing::DevService::Options options;
    options.deflateThreshold = threshold;
    running = testing::DevService::start(options);
  }
  service = running.get();
  return service != nullptr;
}

// The same, or the benchmark skipped when the service did not start.
bool serviceFor(benchmark::State& state, int threshold) {
  if (useService(threshold)) return true;
  state.SkipWithError("the development service did not start");
  return false;
}

// The service afresh, with channel "c" of "me" and "other".
void freshChannel() {
  service->reset();
  service->post("/control/channels",
                {{"channelId", "c"}, {"type", "standard"}, {"members", {"me", "other"}}});
}

int eventCount() {
  const char* given = ::getenv("KIV_BENCH_EVENTS");
  const int n = given ? std::atoi(given) : 0;
  return n > 0 ? n : static_cast<int>(bench::size(20000, 200));
}

const std::string& tempDir() { return bench::scratchDir("message_events_bench"); }

double threadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

std::shared_ptr<Store> openStore(const std::string& name) {
  StoreConfiguration c;
  c.path = tempDir() + "/" + name + "." + Store::fileExtension();
  c.objectClasses = KivClient::dataStoreClasses();
  c.deleteIfMigrationNeeded = true;
  std::filesystem::remove(c.path);
  auto store = Store::open(c);
  if (store) {
    kivTransactionWithBlock(*store, [&] {
      store->createOrUpdate<KivChannelModel>({{"channelId", "c"}, {"messageCount", 0}},
                                             StoreUpdatePolicy::all);
    });
  }
  return store;
}

// A client of "me", signed in at the development service and connected, as an app's.
std::shared_ptr<KivClient> connectedClient(const std::string& name) {
  ::setenv("KIV_API_BASE_URL", service->apiBaseURL().c_str(), 1);
  ::setenv("XDG_CACHE_HOME", tempDir().c_str(), 1);
  auto authStore =
      initializeAuthStoreAtURL(tempDir() + "/auth-" + name + "." + Store::fileExtension(),
                               KivSessionParametersModel::storeSchema());
  auto session =
      KivNetworkSession::initWithApiKey("api-key", std::make_shared<KivConfig>(), authStore,
                                        std::make_shared<MemoryCredentialStore>());
  session->saveUserId("me");
  session->saveRefreshToken("refresh-me", service->mintToken("me"));
  session->getOrCreateSession();
  auto client = KivClient::initWithWithCoordinator(KivNetworkCoordinator::initWithSession(session),
                                                   openStore(name));
  session->connectToServer();
  MainQueue::shared().runUntil([&] { return session->status() == KivConnectionStatus::connected; },
                               std::chrono::seconds(10));
  return session->status() == KivConnectionStatus::connected ? client : nullptr;
}

// The connected client's live list of channel "c", observed, with every message shown.
struct ObservedChannel {
  std::shared_ptr<KivClient> client;
  std::shared_ptr<KivCollection> list;
  std::shared_ptr<KivNotificationToken> token;
  size_t seen = 0;
  int deliveries = 0;

  // False when the client cannot connect.
  bool open(const std::string& name, int n) {
    client = connectedClient(name);
    if (!client) return false;
    list = KivMessageRepository::initWithClient(client)->messagesWithChannelId("c", false);
    list->setDisplayableLimit(n + 20);
    token = list->observeWithBlock([this](auto&&...) {
      seen = list->count();
      ++deliveries;
    });
    MainQueue::shared().runUntil([&] { return list->hasLoadedFirstPage(); },
                                 std::chrono::seconds(10));
    return true;
  }
};

void BM_PushedEventsIntoAnObservedList(benchmark::State& state) {
  const int n = eventCount();
  if (!serviceFor(state, static_cast<int>(state.range(0)))) return;
  int run = 0;
  double mainQueueSeconds = 0;
  for (auto _ : state) {
    freshChannel();
    ObservedChannel observed;
    if (!observed.open("pushed" + std::to_string(run++), n)) {
      state.SkipWithError("cannot connect to the development service");
      return;
    }

    const auto start = Clock::now();
    const double cpuBefore = threadCpuSeconds();
    // Asked from a thread of its own: the request waits for the whole burst, and the
    // main queue must take the events in meanwhile, as an app's would.
    std::thread burst([n] {
      service->post("/control/message-burst",
                    {{"channelId", "c"}, {"userId", "other"}, {"count", n}});
    });
    const bool all = MainQueue::shared().runUntil(
        [&] { return observed.seen == static_cast<size_t>(n); }, std::chrono::seconds(120));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    mainQueueSeconds += threadCpuSeconds() - cpuBefore;
    burst.join();
    state.SetIterationTime(seconds);
    if (!all) {
      state.SkipWithError("the observer did not see every message");
      return;
    }
    state.counters["deliveries"] = observed.deliveries;
    observed.client->coordinator()->session()->disconnect();
  }
  state.counters["events/s"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["main_us/event"] = mainQueueSeconds * 1e6 / n / std::max<int>(run, 1);
}

std::vector<json> burstPayloads(int n) {
  std::vector<json> payloads;
  for (int i = 0; i < n; ++i) {
    json message = {{"messageId", "m" + std::to_string(i)},
                    {"channelId", "c"},
                    {"userId", "other"},
                    {"type", "text"},
                    {"data", {{"text", "burst " + std::to_string(i)}}},
                    {"tags", json::array()},
                    {"channelSegment", i + 1},
                    {"childrenNumber", 0},
                    {"isDeleted", false},
                    {"flagCount", 0},
                    {"reactionsCount", 0},
                    {"readByCount", 0},
                    {"reactions", json::object()},
                    {"createdAt", "2026-12-19T04:00:00.000Z"},
                    {"editedAt", "2026-12-19T04:00:00.000Z"}};
    payloads.push_back({{"messages", {message}}, {"users", {{{"userId", "other"}}}}});
  }
  return payloads;
}

void BM_StoreImportOfTheSameEvents(benchmark::State& state) {
  const int n = eventCount();
  const std::vector<json> payloads = burstPayloads(n);
  int run = 0;
  for (auto _ : state) {
    auto store = openStore("import" + std::to_string(run++));
    const auto start = Clock::now();
    kivTransactionWithBlock(*store, [&] {
      for (const auto& payload : payloads) {
        writeMessageDidCreateInStore(*store, payload, std::string("me"), {});
      }
    });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["events/s"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
}

// The same events handed to the client's background writer one write each, as the
// responder does, into the observed list: the library without its socket.
void BM_BackgroundWritesOfTheSameEvents(benchmark::State& state) {
  const int n = eventCount();
  if (!serviceFor(state, kEngineDefaultThreshold)) return;
  const std::vector<json> payloads = burstPayloads(n);
  int run = 0;
  for (auto _ : state) {
    service->reset();
    ObservedChannel observed;
    if (!observed.open("writes" + std::to_string(run++), n)) {
      state.SkipWithError("cannot connect to the development service");
      return;
    }
    const auto start = Clock::now();
    std::set<std::string> reading;
    for (const auto& payload : payloads) {
      observed.client->kivAsyncBackgroundStoreTransaction([payload, reading](Store* store) {
        if (!store) return;
        kivTransactionWithBlock(*store, [&] {
          writeMessageDidCreateInStore(*store, payload, std::string("me"), reading);
        });
      });
    }
    const bool all = MainQueue::shared().runUntil(
        [&] { return observed.seen == static_cast<size_t>(n); }, std::chrono::seconds(120));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!all) {
      state.SkipWithError("the observer did not see every message");
      return;
    }
    observed.client->coordinator()->session()->disconnect();
  }
  state.counters["events/s"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
}

// The service's own rate for the same burst into the same channel, to a client that
// only counts the events.
void BM_ServicePushToTheReferenceClient(benchmark::State& state) {
  const int n = eventCount();
  if (!serviceFor(state, static_cast<int>(state.range(0)))) return;
  double rate = 0;
  for (auto _ : state) {
    freshChannel();
    const std::string command =
        "node '" + testing::DevService::sourceDir() +
        "/tests/service/bench/burst_client.js' --url '" + service->apiBaseURL() + "' --token '" +
        service->mintToken("me") +
        "' --control 'http://127.0.0.1:" + std::to_string(service->controlPort()) +
        "' --channel c --user other --deflate 1 --count " + std::to_string(n);
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const json figures = json::parse(out, nullptr, false);
    if (!pipe || ::pclose(pipe) != 0 || !figures.is_object() || figures.value("events", 0) != n) {
      state.SkipWithError("the reference client did not receive the burst");
      return;
    }
    rate = figures.value("eventsPerSecond", 0.0);
    state.SetIterationTime(n / rate);
  }
  state.counters["events/s"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
}

// Three bursts each, timed by the benchmark.
void threeBursts(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
}
// The same with the service compressing frames of 1,024 bytes and more (engine.io's own
// default once compression is on: an event of one short message is smaller) and with
// it compressing every frame (the service's setting in the tests).
void threeBurstsAtBothThresholds(benchmark::internal::Benchmark* b) {
  threeBursts(b->ArgName("deflate_threshold")->Arg(kEngineDefaultThreshold)->Arg(0));
}

BENCHMARK(BM_PushedEventsIntoAnObservedList)->Apply(threeBurstsAtBothThresholds);
BENCHMARK(BM_StoreImportOfTheSameEvents)->Apply(threeBursts);
BENCHMARK(BM_BackgroundWritesOfTheSameEvents)->Apply(threeBursts);
BENCHMARK(BM_ServicePushToTheReferenceClient)->Apply(threeBurstsAtBothThresholds);

}  // namespace
}  // namespace kiv

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!kiv::useService(0)) {
    std::fprintf(stderr, "message_events_bench: the development service did not start\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  kiv::service = nullptr;
  kiv::services.clear();
  benchmark::Shutdown();
  return 0;
}
