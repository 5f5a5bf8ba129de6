#ifndef KIV_PLATFORM_DISPATCH_DISPATCH_QUEUE_H_
#define KIV_PLATFORM_DISPATCH_DISPATCH_QUEUE_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kiv {

// A serial queue: tasks run one at a time, in the order posted, on a thread of
// one process-wide pool (a background queue: of the background pool). Cheap to make;
// destroying it lets posted tasks finish.
class DispatchQueue {
 public:
  using Task = std::function<void()>;

  // How a queue's tasks compete for the CPU with the process's other threads.
  enum class Priority {
    normal,
    // Housekeeping that may wait: it runs on a thread of its own at the system's lowest
    // priority, so that it never takes a CPU from a thread with work the app waits for
    // (a thread that wakes on a CPU busy with it would otherwise wait for its time slice,
    // milliseconds). What waits for such a task should make it stop early.
    background,
  };

  explicit DispatchQueue(std::string label, Priority priority = Priority::normal);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  void async(Task task);
  void asyncAfter(std::chrono::steady_clock::duration delay, Task task);
  // Runs the task on the queue and waits for it. Called on the queue itself, it runs
  // the task at once instead of deadlocking.
  void sync(const Task& task);

  const std::string& label() const { return label_; }
  bool isCurrent() const;

  // The serial queue that hands requests to the network session: one per process,
  // made on first use, labelled "com.kiv.chat.network." plus a random upper-case UUID.
  static DispatchQueue& network();

 private:
  struct Impl;
  std::string label_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_DISPATCH_DISPATCH_QUEUE_H_
