// A channel's live message list (KivMessageRepository::messagesWithChannelId, oldest
// first) over 100,000 stored messages with one observer, against the store's own observed
// result of the same query on a second file of the same content, in the same run:
// - send: from the create call (createTextMessageWithChannelId: config, transaction, the
//   echo's write, the live object) to the list's observer seeing the echo, against a
//   write of the same echo record to the observer of the plain result;
// - page: from the import of a 100-message page with its senders
//   (KivMessageQueryTransaction::processResult) to the list's observer, against the
//   store's own createOrUpdate of the same 100 dictionaries to the plain result's observer.
// Medians of the iterations. The client never connects: its requests wait in its queue.
//   build/release/message_bench
//   KIV_BENCH_TINY=1 build/release/message_bench   (a tiny run)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/offline_client.h"
#include "kiv/channel/model/archived_value.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/client/client.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/object.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/message_repository.h"
#include "kiv/message/model/message.h"
#include "kiv/message/model/message_model.h"
#include "kiv/message/transactions/message_query_transaction.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user_model.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;
using bench::serviceDate;
constexpr int kPage = 100;

bool tiny() {
  const char* v = std::getenv("KIV_BENCH_TINY");
  return v && *v && std::strcmp(v, "0") != 0;
}
int rows() { return tiny() ? 1000 : 100000; }
int iterations() { return tiny() ? 3 : 51; }

const std::string& tempDir() { return bench::scratchDir("message_bench"); }

nlohmann::json messageDictionary(const std::string& id, int64_t seconds, int64_t segment) {
  return {{"messageId", id},
          {"channelId", "c"},
          {"userId", "u" + std::to_string(segment % 50)},
          {"type", "text"},
          {"data", {{"text", "a message of some ordinary length, as people write them"}}},
          {"tags", {"news"}},
          {"createdAt", serviceDate(seconds)},
          {"editedAt", serviceDate(seconds)},
          {"channelSegment", segment}};
}

// The channel and `count` of its messages, one every ten seconds from 2021-01-02.
void fill(Store& store, int count) {
  kivTransactionWithBlock(store, [&] {
    KivChannelModel::kivCreateOrUpdateInStore(store, {{"channelId", "c"}, {"type", "standard"}});
    for (int i = 0; i < count; ++i) {
      KivMessageModel::kivCreateOrUpdateInStore(
          store, messageDictionary("m" + std::to_string(i), 86400 + int64_t{i} * 10, i + 1));
    }
  });
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The live list and the plain result, each with an observer that notes its calls.
struct Lists {
  std::shared_ptr<KivClient> client;
  std::shared_ptr<KivMessageRepository> repository;
  std::shared_ptr<KivCollection> list;
  std::shared_ptr<KivNotificationToken> listToken;
  int listCalls = 0;
  Clock::time_point listCalledAt;

  std::shared_ptr<Store> plainStore;
  StoreResults plain;
  StoreNotificationToken plainToken;
  int plainCalls = 0;
  Clock::time_point plainCalledAt;

  // The list shows a window of its first rows: newest first, it shows what is sent; oldest
  // first, what an older page brings.
  explicit Lists(bool newestFirst) {
    const int count = rows();
    auto filled = [count](Store& store) { fill(store, count); };
    client = bench::makeOfflineClient(tempDir(), filled);
    plainStore = bench::openFilledDataStore(tempDir() + "/plain.sqlite", filled);
    repository = KivMessageRepository::initWithClient(client);
    list = repository->messagesWithChannelId("c", newestFirst);
    listToken = list->observeWithBlock([this](const auto&, const auto& change, const auto&) {
      if (!change) return;
      listCalledAt = Clock::now();
      ++listCalls;
    });
    KivMessageQueryTransaction same("c", {}, {}, false, std::nullopt, newestFirst);
    plain = same.queryFromStore(*plainStore);
    plainToken = plain.observe([this](const StoreResults&, const auto& change, const auto&) {
      if (!change) return;
      plainCalledAt = Clock::now();
      ++plainCalls;
    });
    MainQueue::shared().runFor(std::chrono::milliseconds(50));
  }
  ~Lists() {
    listToken.reset();
    list.reset();
    repository.reset();
    MainQueue::shared().runFor(std::chrono::milliseconds(20));
  }
  // The channel's messages now, all of them (the list holds its window alone).
  size_t stored() const {
    KivMessageQueryTransaction all("c", {}, {}, false, std::nullopt, false);
    return all.queryFromStore(*client->dataStore()).count();
  }
  bool waitForList(int before) {
    return MainQueue::shared().runUntil([&] { return listCalls > before; },
                                        std::chrono::seconds(10));
  }
  bool waitForPlain(int before) {
    return MainQueue::shared().runUntil([&] { return plainCalls > before; },
                                        std::chrono::seconds(10));
  }
};

void BM_SendToObserverSeeingTheEcho(benchmark::State& state) {
  Lists lists(true);
  std::vector<std::shared_ptr<KivObject>> sent;  // kept, as an app keeps what it shows
  std::vector<double> listTimes, plainTimes;
  int n = 0;
  for (auto _ : state) {
    ++n;
    int before = lists.listCalls;
    const auto start = Clock::now();
    sent.push_back(lists.repository->createTextMessageWithChannelId("c", "hello"));
    if (!lists.waitForList(before)) state.SkipWithError("the list did not see the echo");
    const double t = seconds(start, lists.listCalledAt);
    listTimes.push_back(t);
    state.SetIterationTime(t);
    if (lists.stored() != static_cast<size_t>(rows() + n)) state.SkipWithError("not inserted");

    // The same echo record, written straight to the plain store.
    before = lists.plainCalls;
    auto echo = std::make_shared<KivMessageModel>();
    const auto plainStart = Clock::now();
    const auto now = std::chrono::system_clock::now();
    echo->setMessageId("echo" + std::to_string(n));
    echo->setChannelId("c");
    echo->setUserId("me");
    echo->setType("text");
    echo->setDataValue(nlohmann::json{{"text", "hello"}});
    echo->setCreatedAt(now);
    echo->setEditedAt(now - std::chrono::seconds(2));
    echo->setSyncState(KivSyncState::syncing);
    echo->setChannelSegment(-1);
    echo->setTags("");
    kivTransactionWithBlock(*lists.plainStore, [&] { lists.plainStore->add(echo); });
    if (!lists.waitForPlain(before)) state.SkipWithError("the result did not see the echo");
    plainTimes.push_back(seconds(plainStart, lists.plainCalledAt));
  }
  state.counters["rows"] = rows();
  state.counters["list_median_us"] = median(listTimes) * 1e6;
  state.counters["store_median_us"] = median(plainTimes) * 1e6;
  state.counters["ratio"] = median(listTimes) / median(plainTimes);
  sent.clear();
}

void BM_PageImportToObserver(benchmark::State& state) {
  Lists lists(false);
  KivMessageQueryTransaction transaction("c", {}, {}, false, std::nullopt, false);
  std::vector<double> listTimes, plainTimes;
  int n = 0;
  for (auto _ : state) {
    ++n;
    // 100 older messages, as the page before the oldest shown would bring (each page
    // older than the one before, so that it comes into the window).
    nlohmann::json page = {{"messages", nlohmann::json::array()},
                           {"users", nlohmann::json::array()},
                           {"paging", {{"previous", "p"}}}};
    for (int i = 0; i < kPage; ++i) {
      page["messages"].push_back(messageDictionary(
          "p" + std::to_string(n) + "_" + std::to_string(i), 86400 - int64_t{n} * 600 + i, -i));
    }
    for (int u = 0; u < 10; ++u) {
      page["users"].push_back({{"userId", "u" + std::to_string(u)}, {"displayName", "User"}});
    }

    int before = lists.listCalls;
    const auto start = Clock::now();
    transaction.processResult(page, KivPageType::previous, *lists.client->dataStore());
    if (!lists.waitForList(before)) state.SkipWithError("the list did not see the page");
    const double t = seconds(start, lists.listCalledAt);
    listTimes.push_back(t);
    state.SetIterationTime(t);

    // The store's own import of the same values, already in their stored form.
    std::vector<nlohmann::json> stored;
    for (nlohmann::json message : page["messages"]) {
      message["data"] = nlohmann::json::binary(archivedValue(message["data"]));
      message["tags"] = "news";
      message["syncState"] = 1;
      stored.push_back(std::move(message));
    }
    before = lists.plainCalls;
    const auto plainStart = Clock::now();
    kivTransactionWithBlock(*lists.plainStore, [&] {
      for (const auto& message : stored) {
        if (!lists.plainStore->createOrUpdate("KivMessageModel", message)) {
          state.SkipWithError("the store refused the page");
        }
      }
      for (const auto& user : page["users"]) lists.plainStore->createOrUpdate("KivUserModel", user);
    });
    if (!lists.waitForPlain(before)) state.SkipWithError("the result did not see the page");
    plainTimes.push_back(seconds(plainStart, lists.plainCalledAt));
  }
  if (lists.stored() != static_cast<size_t>(rows() + kPage * n)) {
    state.SkipWithError("not imported");
  }
  state.counters["rows"] = rows();
  state.counters["list_median_us"] = median(listTimes) * 1e6;
  state.counters["store_median_us"] = median(plainTimes) * 1e6;
  state.counters["ratio"] = median(listTimes) / median(plainTimes);
}

void registerBenchmarks() {
  benchmark::RegisterBenchmark("BM_SendToObserverSeeingTheEcho", BM_SendToObserverSeeingTheEcho)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond)
      ->Iterations(iterations());
  benchmark::RegisterBenchmark("BM_PageImportToObserver", BM_PageImportToObserver)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond)
      ->Iterations(iterations());
}

}  // namespace
}  // namespace kiv

int main(int argc, char** argv) {
  kiv::registerBenchmarks();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
