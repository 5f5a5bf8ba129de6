#ifndef KIV_PLATFORM_DISPATCH_MAIN_QUEUE_H_
#define KIV_PLATFORM_DISPATCH_MAIN_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kiv {

// The app's main queue. The library never owns the app's main thread: the app
// either calls run() (or runFor/runUntil) on it, or watches fileDescriptor() from
// its own event loop and calls runPending() whenever it becomes readable.
// Every completion, observer call and server-event responder is posted here.
class MainQueue {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  static MainQueue& shared();

  // Posts a task; never runs it inside this call. While a PostHold lives on the calling
  // thread, the task waits in it instead.
  void async(Task task);
  // Posts a task to run no earlier than `delay` from now.
  void asyncAfter(Clock::duration delay, Task task);

  // Runs tasks until stop() is called (a stop() made before run() ends the next run at once).
  void run();
  // Runs tasks for the given time.
  void runFor(Clock::duration duration);
  // Runs tasks until `predicate` holds (checked before and after every task) or the
  // time-out passes; answers whether the predicate held.
  bool runUntil(const std::function<bool()>& predicate, Clock::duration timeout);
  // Runs the tasks that are due now, without waiting; answers how many ran.
  std::size_t runPending();
  void stop();

  // Readable while tasks are due; runPending() drains it.
  int fileDescriptor() const { return eventFd_; }

  // True on the thread that runs (or last ran) the queue; before any run, on the
  // process's main thread.
  bool isCurrent() const;

  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Holds what the thread that makes it posts with async(), in order, until release()
  // posts it all or discard() drops it (the tasks are destroyed on the main queue).
  // For work whose results must reach the main queue only once a later step is done (a
  // background write whose completion waits for the commit of its group). A hold made
  // while another lives on the thread leaves the tasks to that one; the destructor
  // releases.
  class PostHold {
   public:
    PostHold();
    ~PostHold();
    PostHold(const PostHold&) = delete;
    PostHold& operator=(const PostHold&) = delete;
    void release();
    void discard();

   private:
    friend class MainQueue;
    std::vector<Task> tasks_;
    bool active_ = false;
  };

 private:
  MainQueue();
  ~MainQueue();

  void pushReady(Task task);
  void pushReady(std::vector<Task> tasks);
  // Runs one ready task, waiting up to `until`; answers whether one ran.
  bool runOne(Clock::time_point until);
  void timerLoop();
  void clearSignal();

  mutable std::mutex mutex_;
  std::condition_variable readyCv_;
  std::deque<Task> ready_;
  bool stopRequested_ = false;
  std::thread::id owner_;

  std::mutex timerMutex_;
  std::condition_variable timerCv_;
  std::multimap<Clock::time_point, Task> delayed_;
  std::thread timerThread_;

  int eventFd_ = -1;
};

// Debug check that main-queue-only objects stay on the main queue.
#ifndef NDEBUG
#define KIV_ASSERT_MAIN_QUEUE() assertMainQueue(__FILE__, __LINE__)
#else
#define KIV_ASSERT_MAIN_QUEUE() ((void)0)
#endif
void assertMainQueue(const char* file, int line);

}  // namespace kiv

#endif  // KIV_PLATFORM_DISPATCH_MAIN_QUEUE_H_
