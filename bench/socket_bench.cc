// Acknowledged round trips of "test.echo" against the local development service:
// one call at a time, and batches of 100 calls in flight, for this library's socket
// client and for the reference JavaScript client (socket.io-client under Node, run
// by tests/service/bench/ref_client.js) in the same run, with permessage-deflate on
// (what the library's session uses) and off. Back to back, the reference client waits
// for its write timer after each send (Node runs it no sooner than 1 ms), whatever the
// round trip: so one call at a time is also timed call by call, each after a pause of
// kPauseMs that lets that timer go by, on both sides. The table at the end gives calls
// per second, the paused round trips (median and p90), and the ratios (above 1 means
// ours is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/socketio/socket_manager.h"
#include "tests/support/dev_service.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kInFlight = 100;
constexpr int kPauseMs = 3;
const int kPausedCalls = static_cast<int>(kiv::bench::size(500, 5));

// Set once by main before the benchmarks run. The service and token then serve this library's
// managers and the reference client alike.
std::unique_ptr<kiv::testing::DevService> service;
std::string token;
// Index 0: deflate off, 1: deflate on.
std::unique_ptr<kiv::SocketManager> managers[2];

struct Figures {
  double sequential = 0;  // calls per second
  double inflight = 0;
  double pausedMedian = 0, pausedP90 = 0;  // microseconds a call, after a pause
};
// Indexed by deflate, like managers. An entry stays 0 when its benchmark did not run or failed,
// and main reads 0 as "no figure" when it prints the table.
Figures ours[2], reference[2];

// Sends all `count` calls before waiting for any of them, so `count` is also the number in flight:
// 1 gives strictly sequential calls, 100 a full batch.
bool roundTrips(kiv::SocketIOClient& socket, int count) {
  int done = 0;
  for (int i = 0; i < count; ++i) {
    socket.emitWithAck("test.echo", json::array({{{"text", "hello"}, {"n", i}}}),
                       std::chrono::seconds(30), [&done](const json&) { ++done; });
  }
  // Waiting has to run the main queue rather than sleep. The call succeeds once `count` callbacks
  // have run, in whatever order they came.
  return kiv::MainQueue::shared().runUntil([&] { return done == count; }, std::chrono::seconds(30));
}

// The rate counts calls, not iterations: 10 iterations of 100 calls in 2 s give 500 per second.
// Google Benchmark may call this several times while it looks for an iteration count, and each run
// overwrites the figure, so the last one remains.
void runOurs(benchmark::State& state, int perIteration) {
  int deflate = static_cast<int>(state.range(0));
  auto& socket = *managers[deflate]->defaultSocket();
  int64_t calls = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    if (!roundTrips(socket, perIteration)) {
      state.SkipWithError("no acknowledgement within 30 s");
      return;
    }
    calls += perIteration;
  }
  double rate = calls / std::chrono::duration<double>(Clock::now() - start).count();
  (perIteration == 1 ? ours[deflate].sequential : ours[deflate].inflight) = rate;
  state.SetItemsProcessed(calls);
}

void BM_KivSequential(benchmark::State& state) { runOurs(state, 1); }
void BM_KivInFlight100(benchmark::State& state) { runOurs(state, kInFlight); }

// One call at a time, each timed from its emit to its acknowledgement after a pause in
// which the main queue keeps running.
void BM_KivPausedRoundTrip(benchmark::State& state) {
  int deflate = static_cast<int>(state.range(0));
  auto& socket = *managers[deflate]->defaultSocket();
  std::vector<double> micros;
  for (auto _ : state) {
    kiv::MainQueue::shared().runUntil([] { return false; }, std::chrono::milliseconds(kPauseMs));
    auto start = Clock::now();
    if (!roundTrips(socket, 1)) {
      state.SkipWithError("no acknowledgement within 30 s");
      return;
    }
    double t = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(t);
    micros.push_back(t * 1e6);
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double p) {
    return micros[std::min(micros.size() - 1, static_cast<size_t>(micros.size() * p))];
  };
  ours[deflate].pausedMedian = at(0.5);
  ours[deflate].pausedP90 = at(0.9);
  state.counters["median_us"] = ours[deflate].pausedMedian;
  state.counters["p90_us"] = ours[deflate].pausedP90;
}

// One run of the reference client measures both figures; its own timing excludes
// Node's start-up.
bool runReference(int deflate) {
  std::string command = "node '" + kiv::testing::DevService::sourceDir() +
                        "/tests/service/bench/ref_client.js' --url '" + service->apiBaseURL() +
                        "' --token '" + token + "' --inflight " + std::to_string(kInFlight) +
                        " --deflate " + std::to_string(deflate) + " --paused " +
                        std::to_string(kPausedCalls) + " --pause " + std::to_string(kPauseMs) +
                        (kiv::bench::tiny() ? " --sequential 20 --batches 2 --warmup 5" : "");
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return false;
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (::pclose(pipe) != 0) return false;
  json figures = json::parse(out, nullptr, false);
  if (!figures.is_object()) return false;
  reference[deflate].sequential = figures.value("sequentialPerSecond", 0.0);
  reference[deflate].inflight = figures.value("inflightPerSecond", 0.0);
  reference[deflate].pausedMedian = figures.value("pausedMedianMicros", 0.0);
  reference[deflate].pausedP90 = figures.value("pausedP90Micros", 0.0);
  return reference[deflate].sequential > 0 && reference[deflate].inflight > 0;
}

void BM_ReferenceClient(benchmark::State& state) {
  int deflate = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (!runReference(deflate)) {
      state.SkipWithError("reference client failed");
      return;
    }
    state.SetIterationTime(1.0 / reference[deflate].sequential);
  }
  state.counters["sequential_per_s"] = reference[deflate].sequential;
  state.counters["inflight100_per_s"] = reference[deflate].inflight;
  state.counters["paused_median_us"] = reference[deflate].pausedMedian;
  state.counters["paused_p90_us"] = reference[deflate].pausedP90;
}

void ourSettings(benchmark::internal::Benchmark* b) {
  b->ArgName("deflate")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
  if (kiv::bench::tiny()) {
    b->Iterations(1);
  } else {
    b->MinTime(1.0);
  }
}
BENCHMARK(BM_KivSequential)->Apply(ourSettings);
BENCHMARK(BM_KivInFlight100)->Apply(ourSettings);
BENCHMARK(BM_KivPausedRoundTrip)
    ->ArgName("deflate")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kPausedCalls)
    ->UseManualTime();
BENCHMARK(BM_ReferenceClient)
    ->ArgName("deflate")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  service = kiv::testing::DevService::start();
  if (!service) {
    std::fprintf(stderr, "socket_bench: the development service did not start\n");
    return 1;
  }
  token = service->mintToken("bench");
  for (int deflate : {0, 1}) {
    kiv::SocketManagerOptions options;
    options.connectParams = {{"token", token}};
    options.compress = deflate == 1;
    auto& manager = managers[deflate];
    manager = std::make_unique<kiv::SocketManager>(service->apiBaseURL(), options);
    manager->connect();
    bool connected = kiv::MainQueue::shared().runUntil(
        [&] { return manager->status() == kiv::SocketIOStatus::connected; },
        std::chrono::seconds(10));
    if (!connected ||
        !roundTrips(*manager->defaultSocket(), kiv::bench::tiny() ? 5 : 200)) {  // and warm up
      std::fprintf(stderr, "socket_bench: cannot reach the development service\n");
      return 1;
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  for (auto& manager : managers) manager.reset();
  benchmark::Shutdown();

  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("\nacknowledged round trips per second\n");
  std::printf("%-28s %12s %12s %8s\n", "", "kivchat", "reference", "ratio");
  for (int deflate : {1, 0}) {
    if (ours[deflate].sequential == 0 && reference[deflate].sequential == 0)
      continue;  // filtered out
    const char* mode = deflate ? "deflate on " : "deflate off";
    std::printf("%s, one at a time    %12.0f %12.0f %8.2f\n", mode, ours[deflate].sequential,
                reference[deflate].sequential,
                ratio(ours[deflate].sequential, reference[deflate].sequential));
    std::printf("%s, 100 in flight    %12.0f %12.0f %8.2f\n", mode, ours[deflate].inflight,
                reference[deflate].inflight,
                ratio(ours[deflate].inflight, reference[deflate].inflight));
  }
  std::printf("\none call after a pause of %d ms, round trip in microseconds (median / p90)\n",
              kPauseMs);
  std::printf("%-28s %15s %15s %8s\n", "", "kivchat", "reference", "ratio");
  for (int deflate : {1, 0}) {
    if (ours[deflate].pausedMedian == 0 && reference[deflate].pausedMedian == 0) continue;
    std::printf("%s                 %7.0f/%7.0f %7.0f/%7.0f %8.2f\n",
                deflate ? "deflate on " : "deflate off", ours[deflate].pausedMedian,
                ours[deflate].pausedP90, reference[deflate].pausedMedian,
                reference[deflate].pausedP90,
                ratio(reference[deflate].pausedMedian, ours[deflate].pausedMedian));
  }
  return 0;
}
