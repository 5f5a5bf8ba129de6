/*
 * Exercises the main queue, the serial dispatch queues and the store queue names. The main queue
 * tests share one process-wide object, and the test thread itself runs its tasks through run(),
 * runUntil() or runPending(). The dispatch queue tests have tasks run on pool threads and meet
 * them again through sync() or an atomic flag. Elapsed times are checked against lower bounds
 * only, so a slow machine does not fail them.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kiv/kiv_queue.h"
#include "kiv/platform/dispatch/dispatch_queue.h"
#include "kiv/platform/dispatch/main_queue.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

// Posting only queues the task, and this thread is also the one that runs it, so `order` must stay
// empty until runUntil() and needs no lock.
TEST(MainQueueTest, RunsPostedTasksInOrderAndNeverInline) {
  auto& main = MainQueue::shared();
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) main.async([&order, i] { order.push_back(i); });
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(main.runUntil([&] { return order.size() == 5; }, 2s));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Posted as 2, 1, 0 and expected as 0, 1, 2. The start time is taken before the first post, so 60
// ms is a true lower bound for the last task.
TEST(MainQueueTest, DelayedTasksRunByDeadlineNotByPostingOrder) {
  auto& main = MainQueue::shared();
  std::vector<int> order;
  auto start = std::chrono::steady_clock::now();
  main.asyncAfter(60ms, [&] { order.push_back(2); });
  main.asyncAfter(20ms, [&] { order.push_back(1); });
  main.async([&] { order.push_back(0); });
  EXPECT_TRUE(main.runUntil([&] { return order.size() == 3; }, 2s));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
}

TEST(MainQueueTest, RunUntilTimesOutWhenThePredicateNeverHolds) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(MainQueue::shared().runUntil([] { return false; }, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

// run() clears the stop request as it returns, so the second run() does not end on the first stop.
// If the other thread stops before run() begins, the request is kept and that run still returns.
TEST(MainQueueTest, StopEndsRunFromATaskOrAnotherThread) {
  auto& main = MainQueue::shared();
  main.async([&] { main.stop(); });
  main.run();  // returns because the task stopped it
  std::thread other([&] {
    std::this_thread::sleep_for(10ms);
    main.stop();
  });
  main.run();
  other.join();
}

TEST(MainQueueTest, FileDescriptorIsReadableOnlyWhileWorkIsPending) {
  auto& main = MainQueue::shared();
  // Empties the shared queue of anything earlier tests left, which would make the first poll
  // report readable.
  main.runPending();
  pollfd fd{main.fileDescriptor(), POLLIN, 0};
  EXPECT_EQ(::poll(&fd, 1, 0), 0);
  bool ran = false;
  main.asyncAfter(10ms, [&] { ran = true; });
  fd.revents = 0;
  // Nothing is running the queue here, so the signal has to come from the queue's own timer
  // thread; 2000 ms is only a ceiling.
  EXPECT_EQ(::poll(&fd, 1, 2000), 1);  // becomes readable when the delayed task is due
  EXPECT_EQ(main.runPending(), 1u);
  EXPECT_TRUE(ran);
  fd.revents = 0;
  EXPECT_EQ(::poll(&fd, 1, 0), 0);
}

// Four producers post 200 tasks each. Order is promised within one producer, not between them, so
// each has its own list.
TEST(DispatchQueueTest, SerialisesConcurrentPostsInPostingOrderPerProducer) {
  DispatchQueue queue("test.serial");
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::mutex mutex;
  std::vector<std::vector<int>> seen(4);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 200; ++i) {
        queue.async([&, p, i] {
          // fetch_add returns the earlier count: anything but 0 means another task is still
          // between its add and its subtract.
          if (running.fetch_add(1) != 0) overlapped = true;
          seen[p].push_back(i);  // unguarded on purpose: the queue serialises
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  // Acts as a barrier: posted after all producers have joined, it runs behind their 800 tasks, so
  // the lists can then be read here without a lock.
  queue.sync([] {});
  EXPECT_FALSE(overlapped);
  for (auto& list : seen) {
    ASSERT_EQ(list.size(), 200u);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  }
}

// The innermost queue is the current one, even while the outer queue waits for it. The final value
// 2 shows that the nested calls ran in sequence.
TEST(DispatchQueueTest, SyncFromAnotherQueueAndFromItself) {
  DispatchQueue a("test.a"), b("test.b");
  int value = 0;
  a.sync([&] {
    EXPECT_TRUE(a.isCurrent());
    b.sync([&] {
      EXPECT_TRUE(b.isCurrent());
      EXPECT_FALSE(a.isCurrent());
      value = 1;
    });
    a.sync([&] { value = 2; });  // on itself: runs at once
  });
  EXPECT_EQ(value, 2);
  EXPECT_FALSE(a.isCurrent());
}

TEST(DispatchQueueTest, AsyncAfterRunsLaterOnTheQueue) {
  DispatchQueue queue("test.delay");
  std::atomic<bool> onQueue{false}, done{false};
  auto start = std::chrono::steady_clock::now();
  queue.asyncAfter(30ms, [&] {
    // Stored before `done`, so once the loop below sees `done`, this result is final.
    onQueue = queue.isCurrent();
    done = true;
  });
  while (!done) std::this_thread::sleep_for(1ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_TRUE(onQueue);
}

// Background queues share one thread of the lowest priority; the normal pool keeps its
// own (a thread cannot raise its priority again, so the two never mix).
TEST(DispatchQueueTest, BackgroundQueuesRunInOrderAtTheLowestPriority) {
  auto niceHere = [] {
    // On Linux the nice value belongs to a thread, so the thread's own id is passed. It runs from
    // 19, the lowest priority, down to -20.
    return getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  };
  DispatchQueue first("test.background.1", DispatchQueue::Priority::background);
  DispatchQueue second("test.background.2", DispatchQueue::Priority::background);
  DispatchQueue normal("test.normal");
  std::vector<int> order;
  int firstNice = 0, secondNice = 0, normalNice = 0;
  for (int i = 0; i < 3; ++i) first.async([&, i] { order.push_back(i); });
  // Queued behind the three tasks above, so `order` is complete when this returns.
  first.sync([&] {
    firstNice = niceHere();
    EXPECT_TRUE(first.isCurrent());
  });
  second.sync([&] { secondNice = niceHere(); });
  normal.sync([&] { normalNice = niceHere(); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(firstNice, 19);
  EXPECT_EQ(secondNice, 19);
  EXPECT_EQ(normalNice, niceHere());  // the process's own
}

TEST(DispatchQueueTest, TheNetworkQueueIsOneForTheProcess) {
  const std::string& label = DispatchQueue::network().label();
  EXPECT_EQ(&DispatchQueue::network(), &DispatchQueue::network());
  const std::string prefix = "com.kiv.chat.network.";
  // A UUID's text has 36 characters: 32 hexadecimal digits and 4 hyphens.
  ASSERT_EQ(label.size(), prefix.size() + 36);
  EXPECT_EQ(label.substr(0, prefix.size()), prefix);
  for (char c : label.substr(prefix.size())) {
    EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << label;
  }
}

TEST(KivQueueTest, NamesAndANewQueueEachCall) {
  EXPECT_EQ(KivQueue::prefix(), "sdk.kiv");
  EXPECT_EQ(KivQueue::storeQueueName(), "sdk.kiv.sqlite");
  auto first = KivQueue::store(), second = KivQueue::store();
  // Compares the queue objects, not their labels: both carry the same name.
  EXPECT_NE(first, second);
  EXPECT_EQ(first->label(), "sdk.kiv.sqlite");
}

}  // namespace
}  // namespace kiv
