// Message media downloaded through the media repository from the development service,
// against the bare HTTP transfer of the same bytes (one libcurl transfer into a buffer
// sized by the announced length), in the same run:
// - a file of 64 MiB (getServerFileForMessageId) and a JPEG of 4000 x 3000 pixels
//   (getServerImageForMessageId), each downloaded afresh into an emptied cache;
// - main-queue time per download: the CPU time the main thread spends running tasks
//   from the request to the handler, in all and in its longest task;
// - peak memory: the growth of the process's peak resident size over the download, in
//   file sizes (the file's one copy, that the handler hands over, is 1.0); for the JPEG,
//   beyond its decoded pixels, in encoded sizes;
// - cache bytes on disk per download, against the encoded (downloaded) size.
//   build/release/media_bench      (64 KiB and 40 x 30 pixels in the tiny mode CI runs)
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <malloc.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "bench/bench_support.h"
#include "kiv/client/client.h"
#include "kiv/client/store_files.h"
#include "kiv/message/media/media_repository.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/network/session/config.h"
#include "kiv/network/session/network_session.h"
#include "kiv/network/session/session_parameters_model.h"
#include "kiv/platform/cache/object_cache.h"
#include "kiv/platform/credentials/memory_credential_store.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/image/image.h"
#include "kiv/platform/store/store.h"
#include "tests/support/dev_service.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

std::unique_ptr<testing::DevService> service;
std::string token;
std::vector<uint8_t> file;  // served as the file of message "f"
std::vector<uint8_t> jpeg;  // served as the full image of message "i"
int jpegWidth = 0;
int jpegHeight = 0;

std::string base64(const std::vector<uint8_t>& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = bytes[i] << 16;
    if (i + 1 < bytes.size()) n |= bytes[i + 1] << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? alphabet[n & 63] : '=');
  }
  return out;
}

// A photograph-like picture: smooth gradients with some grain, so that it compresses
// as a photograph does (neither to nothing nor not at all).
std::vector<uint8_t> makeJpeg(int width, int height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      const int grain = static_cast<int>(random() % 16);
      p[0] = static_cast<uint8_t>((x * 255 / width + grain) & 255);
      p[1] = static_cast<uint8_t>((y * 255 / height + grain) & 255);
      p[2] = static_cast<uint8_t>(((x + y) * 127 / (width + height) + grain) & 255);
      p[3] = 255;
    }
  }
  auto image = KivImage::imageWithPixels(width, height, std::move(rgba));
  return image ? image->jpegData(0.8).value_or(std::vector<uint8_t>{}) : std::vector<uint8_t>{};
}

// Resident and peak resident size, bytes; the peak is reset by resetPeak().
uint64_t statusField(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size())) * 1024;
  }
  return 0;
}
void resetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// What one download cost.
struct Cost {
  double mainSeconds = 0;   // all main-queue tasks from the request to the handler
  double longestTask = 0;   // the longest of them
  double wallSeconds = 0;   // from the request to the handler
  int64_t peakGrowth = 0;   // peak resident size over the download, beyond the start
  uint64_t cacheBytes = 0;  // on disk afterwards
};

double threadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Runs the main queue, timing what it runs (in CPU time of the main thread, so that a
// machine under load does not count its waits), until `done` holds.
void runMainQueueUntil(const std::function<bool()>& done, Cost& cost) {
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (!done() && Clock::now() < deadline) {
    pollfd fd{MainQueue::shared().fileDescriptor(), POLLIN, 0};
    ::poll(&fd, 1, 5);
    const double start = threadCpuSeconds();
    if (MainQueue::shared().runPending() == 0) continue;
    const double took = threadCpuSeconds() - start;
    cost.mainSeconds += took;
    cost.longestTask = std::max(cost.longestTask, took);
  }
}

std::string folder() { return bench::scratchDir("media_bench"); }

// A client of "me", signed in at the development service (downloads need no socket).
std::shared_ptr<KivClient> makeClient() {
  ::setenv("KIV_API_BASE_URL", service->apiBaseURL().c_str(), 1);
  ::setenv("XDG_CACHE_HOME", folder().c_str(), 1);
  auto authStore = initializeAuthStoreAtURL(folder() + "/auth." + Store::fileExtension(),
                                            KivSessionParametersModel::storeSchema());
  if (!authStore) return nullptr;
  auto session =
      KivNetworkSession::initWithApiKey("api-key", std::make_shared<KivConfig>(), authStore,
                                        std::make_shared<MemoryCredentialStore>());
  session->saveUserId("me");
  session->saveRefreshToken("refresh-me", token);
  session->getOrCreateSession();
  StoreConfiguration configuration;
  configuration.path = folder() + "/store." + Store::fileExtension();
  configuration.objectClasses = KivClient::dataStoreClasses();
  configuration.deleteIfMigrationNeeded = true;
  auto store = Store::open(configuration);
  if (!store) return nullptr;
  return KivClient::initWithWithCoordinator(KivNetworkCoordinator::initWithSession(session), store);
}

std::shared_ptr<KivClient>& client() {
  static std::shared_ptr<KivClient> made = makeClient();
  return made;
}

// One download through the repository, the cache emptied first. `image`: the JPEG.
Cost downloadThroughTheRepository(bool wantImage, bool& ok) {
  auto media = KivMediaRepository::initWithClient(client());
  auto& cache = *client()->cache();
  cache.removeAllObjects();
  Cost cost;
  bool answered = false;
  // Kept, as an app keeps what it shows, and let go of after the measurement.
  std::optional<KivImage> image;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  resetPeak();
  const uint64_t before = statusField("VmRSS");
  const auto start = Clock::now();
  if (wantImage) {
    media->getServerImageForMessageId(
        "i", KivMediaSize::full,
        [&](std::optional<KivImage> got, int64_t, const std::optional<Error>&) {
          answered = true;
          ok = got && got->pixelWidth() == jpegWidth && got->pixelHeight() == jpegHeight;
          image = std::move(got);
        });
  } else {
    media->getServerFileForMessageId(
        "f", [&](std::shared_ptr<const std::vector<uint8_t>> got, const std::optional<Error>&) {
          answered = true;
          ok = got && got->size() == file.size();
          bytes = std::move(got);
        });
  }
  runMainQueueUntil([&] { return answered; }, cost);
  cost.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  cost.peakGrowth = static_cast<int64_t>(statusField("VmHWM")) - static_cast<int64_t>(before);
  cost.cacheBytes = cache.diskSize();
  ok = ok && answered;
  return cost;
}

size_t onBareBody(char* data, size_t size, size_t count, void* out) {
  auto* body = static_cast<std::vector<uint8_t>*>(out);
  body->insert(body->end(), data, data + size * count);
  return size * count;
}

// The same bytes by one plain transfer, into a buffer sized by the announced length.
Cost bareTransfer(const std::string& path, size_t expected, bool& ok) {
  Cost cost;
  resetPeak();
  const uint64_t before = statusField("VmRSS");
  const auto start = Clock::now();
  std::vector<uint8_t> body;
  body.reserve(expected);  // what the announced length gives a careful client
  CURL* e = curl_easy_init();
  const std::string url = service->apiBaseURL() + path;
  const std::string authorization = "Authorization: Bearer " + token;
  curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBareBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
  ok = curl_easy_perform(e) == CURLE_OK && body.size() == expected;
  curl_slist_free_all(headers);
  curl_easy_cleanup(e);
  cost.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  cost.peakGrowth = static_cast<int64_t>(statusField("VmHWM")) - static_cast<int64_t>(before);
  return cost;
}

// Reports the mean of each figure over the iterations, the memory in `unit` bytes
// beyond `beyond` bytes.
void report(benchmark::State& state, const std::vector<Cost>& costs, double unit, double beyond,
            double encoded) {
  Cost mean;
  for (const Cost& c : costs) {
    mean.mainSeconds += c.mainSeconds / costs.size();
    mean.longestTask = std::max(mean.longestTask, c.longestTask);
    mean.wallSeconds += c.wallSeconds / costs.size();
    mean.peakGrowth = std::max(mean.peakGrowth, c.peakGrowth);
    mean.cacheBytes = std::max(mean.cacheBytes, c.cacheBytes);
  }
  state.counters["main_queue_us"] = mean.mainSeconds * 1e6;
  state.counters["longest_task_us"] = mean.longestTask * 1e6;
  state.counters["wall_ms"] = mean.wallSeconds * 1e3;
  state.counters["peak_in_sizes"] = (static_cast<double>(mean.peakGrowth) - beyond) / unit;
  state.counters["cache_per_encoded"] = mean.cacheBytes / encoded;
}

// Runs `once` per iteration and reports its costs.
void measure(benchmark::State& state, const std::function<Cost(bool& ok)>& once, double unit,
             double beyond) {
  std::vector<Cost> costs;
  for (auto _ : state) {
    bool ok = false;
    costs.push_back(once(ok));
    if (!ok) return state.SkipWithError("the download failed");
  }
  report(state, costs, unit, beyond, unit);
}

void BM_RepositoryFileDownload(benchmark::State& state) {
  measure(
      state, [](bool& ok) { return downloadThroughTheRepository(false, ok); }, file.size(), 0);
}

void BM_BareFileTransfer(benchmark::State& state) {
  measure(
      state, [](bool& ok) { return bareTransfer("/api/v1/messages/f/files", file.size(), ok); },
      file.size(), 0);
}

// Beyond the decoded pixels, which the handler hands over.
void BM_RepositoryImageDownload(benchmark::State& state) {
  measure(
      state, [](bool& ok) { return downloadThroughTheRepository(true, ok); }, jpeg.size(),
      4.0 * jpegWidth * jpegHeight);
}

void BM_BareImageTransfer(benchmark::State& state) {
  measure(
      state,
      [](bool& ok) { return bareTransfer("/api/v1/messages/i/images?size=full", jpeg.size(), ok); },
      jpeg.size(), 0);
}

const int kIterations = static_cast<int>(bench::size(5, 1));
BENCHMARK(BM_RepositoryFileDownload)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_BareFileTransfer)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_RepositoryImageDownload)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_BareImageTransfer)->Iterations(kIterations)->UseRealTime();

bool setUp() {
  service = testing::DevService::start();
  if (!service) return false;
  token = service->mintToken("me");
  file.resize(static_cast<size_t>(bench::size(64 << 20, 64 << 10)));
  std::mt19937_64 random(1);
  for (auto& b : file) b = static_cast<uint8_t>(random());
  jpegWidth = static_cast<int>(bench::size(4000, 40));
  jpegHeight = static_cast<int>(bench::size(3000, 30));
  jpeg = makeJpeg(jpegWidth, jpegHeight);
  if (jpeg.empty()) return false;
  service->post("/control/media",
                {{"messageId", "f"}, {"kind", "files"}, {"base64", base64(file)}});
  service->post(
      "/control/media",
      {{"messageId", "i"}, {"kind", "images"}, {"size", "full"}, {"base64", base64(jpeg)}});
  return client() != nullptr;
}

}  // namespace
}  // namespace kiv

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!kiv::setUp()) {
    std::fprintf(stderr, "media_bench: the development service or the client did not start\n");
    return 1;
  }
  std::fprintf(stderr, "media_bench: file %zu bytes; JPEG %d x %d, %zu bytes encoded\n",
               kiv::file.size(), kiv::jpegWidth, kiv::jpegHeight, kiv::jpeg.size());
  benchmark::RunSpecifiedBenchmarks();
  kiv::client().reset();
  kiv::service.reset();
  benchmark::Shutdown();
  return 0;
}
