/*
 * Implements the main queue as two stages. Tasks without a delay go straight to the ready list;
 * delayed ones wait in a map ordered by deadline until the timer thread moves them there. Each
 * post to the ready list also signals an event descriptor and a condition variable, which serve
 * outside event loops and the run methods. The run methods all go through runOne(). The ready
 * list, owner and stop flag are guarded by one mutex, the delayed tasks by another.
 */
#include "kiv/platform/dispatch/main_queue.h"

#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kiv {

MainQueue& MainQueue::shared() {
  // Never destroyed: tasks posted from other threads during exit must not find it gone.
  static MainQueue* queue = new MainQueue();
  return *queue;
}

MainQueue::MainQueue() {
  // Non-blocking, so that clearSignal() returns at once when the counter is already zero instead
  // of hanging with the mutex held.
  eventFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  timerThread_ = std::thread([this] { timerLoop(); });
  // The loop has no exit and uses `this`, which is sound because shared() never destroys the
  // queue.
  timerThread_.detach();
}

MainQueue::~MainQueue() = default;

namespace {
// One per thread, so a hold affects only its own thread's posts and needs no lock.
thread_local MainQueue::PostHold* postHold = nullptr;
}  // namespace

MainQueue::PostHold::PostHold() {
  // A hold made inside another holds nothing of its own: the outer one keeps the tasks.
  active_ = postHold == nullptr;
  if (active_) postHold = this;
}

MainQueue::PostHold::~PostHold() { release(); }

void MainQueue::PostHold::release() {
  if (!active_) return;
  active_ = false;
  // Cleared before posting, so later async() calls on this thread go straight to the ready list.
  // With `active_` false, a second release or the destructor does nothing.
  postHold = nullptr;
  if (!tasks_.empty()) MainQueue::shared().pushReady(std::move(tasks_));
}

void MainQueue::PostHold::discard() {
  if (!active_) return;
  active_ = false;
  postHold = nullptr;
  if (tasks_.empty()) return;
  // What the tasks hold belongs to the main queue.
  MainQueue::shared().pushReady([dropped = std::move(tasks_)] {});
}

void MainQueue::async(Task task) {
  if (postHold) {
    postHold->tasks_.push_back(std::move(task));
    return;
  }
  pushReady(std::move(task));
}

// Does not look at a PostHold: a delayed task, even with a zero delay, is posted past it.
void MainQueue::asyncAfter(Clock::duration delay, Task task) {
  if (delay <= Clock::duration::zero()) {
    pushReady(std::move(task));
    return;
  }
  std::lock_guard<std::mutex> lock(timerMutex_);
  delayed_.emplace(Clock::now() + delay, std::move(task));
  // Wakes the timer thread to look again, as the new deadline may be earlier than the one it
  // sleeps for.
  timerCv_.notify_one();
}

void MainQueue::pushReady(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.push_back(std::move(task));
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(eventFd_, &one, sizeof one);
  readyCv_.notify_one();
}

void MainQueue::pushReady(std::vector<Task> tasks) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Appended under one lock, so no other thread's task lands inside the group.
    for (auto& task : tasks) ready_.push_back(std::move(task));
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(eventFd_, &one, sizeof one);
  readyCv_.notify_one();
}

// Moves due delayed tasks to the ready queue, so that run loops and the file
// descriptor only ever deal with ready work.
void MainQueue::timerLoop() {
  std::unique_lock<std::mutex> lock(timerMutex_);
  for (;;) {
    if (delayed_.empty()) {
      timerCv_.wait(lock);
      continue;
    }
    auto first = delayed_.begin();
    if (first->first > Clock::now()) {
      timerCv_.wait_until(lock, first->first);
      continue;
    }
    Task task = std::move(first->second);
    delayed_.erase(first);
    // Released before posting, so the two mutexes are never held together here.
    lock.unlock();
    pushReady(std::move(task));
    lock.lock();
  }
}

// One read resets the counter however many posts raised it: three posts make 3, and one read makes
// it 0.
void MainQueue::clearSignal() {
  uint64_t value;
  [[maybe_unused]] ssize_t n = ::read(eventFd_, &value, sizeof value);
}

bool MainQueue::runOne(Clock::time_point until) {
  Task task;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    owner_ = std::this_thread::get_id();
    if (ready_.empty()) {
      // A deadline already reached means no waiting, which is how runPending() polls. A stop
      // request cuts short the wait but does not hold back a ready task.
      if (until <= Clock::now() || stopRequested_) return false;
      readyCv_.wait_until(lock, until, [this] { return !ready_.empty() || stopRequested_; });
      if (ready_.empty()) return false;
    }
    task = std::move(ready_.front());
    ready_.pop_front();
    // Done before the task runs, so that a post made by the task signals anew.
    if (ready_.empty()) clearSignal();
  }
  // Runs without the mutex, so the task may post, stop or call isCurrent() without deadlocking.
  task();
  return true;
}

void MainQueue::run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopRequested_) {
        stopRequested_ = false;
        return;
      }
    }
    runOne(Clock::now() + std::chrono::hours(24));
  }
}

void MainQueue::runFor(Clock::duration duration) {
  auto until = Clock::now() + duration;
  while (Clock::now() < until) runOne(until);
}

bool MainQueue::runUntil(const std::function<bool()>& predicate, Clock::duration timeout) {
  auto until = Clock::now() + timeout;
  for (;;) {
    // Checked before the time, so a predicate made true by a task that overran the time-out still
    // counts.
    if (predicate()) return true;
    if (Clock::now() >= until) return false;
    runOne(until);
  }
}

std::size_t MainQueue::runPending() {
  std::size_t count = 0;
  while (runOne(Clock::now())) ++count;
  return count;
}

void MainQueue::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopRequested_ = true;
  readyCv_.notify_all();
}

// `owner_` is set by the first runOne(). Until then the test relies on Linux giving a process's
// main thread a thread id equal to the process id.
bool MainQueue::isCurrent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (owner_ != std::thread::id()) return owner_ == std::this_thread::get_id();
  // Before any run, the main queue belongs to the process's main thread, whichever
  // thread happened to use it first.
  return ::syscall(SYS_gettid) == ::getpid();
}

void assertMainQueue(const char* file, int line) {
  if (!MainQueue::shared().isCurrent()) {
    std::fprintf(stderr, "%s:%d: used off the main queue\n", file, line);
    std::abort();
  }
}

}  // namespace kiv
