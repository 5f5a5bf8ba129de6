#include "kiv/platform/dispatch/dispatch_queue.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>
#include <thread>

#include "kiv/platform/uuid/uuid.h"

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace kiv {
namespace {

boost::asio::thread_pool& sharedPool() {
  // Never destroyed: queues may still post while the process exits.
  static auto* pool = new boost::asio::thread_pool(
      std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

boost::asio::thread_pool& backgroundPool() {
  static auto* pool = [] {
    // One thread: background work is rare and never urgent. Its first task gives it the
    // lowest priority (on Linux a thread's nice value is its own); a thread may not raise
    // it again, which is why the pool is a pool of its own.
    auto* made = new boost::asio::thread_pool(1);
    boost::asio::post(*made, [] {
#ifdef __linux__
      setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
#endif
    });
    return made;
  }();
  return *pool;
}

}  // namespace

struct DispatchQueue::Impl {
  explicit Impl(Priority priority)
      : strand(boost::asio::make_strand(priority == Priority::background
                                            ? backgroundPool().get_executor()
                                            : sharedPool().get_executor())) {}
  boost::asio::strand<boost::asio::thread_pool::executor_type> strand;
};

DispatchQueue::DispatchQueue(std::string label, Priority priority)
    : label_(std::move(label)), impl_(std::make_shared<Impl>(priority)) {}

DispatchQueue::~DispatchQueue() = default;

void DispatchQueue::async(Task task) {
  // The task holds the strand state, so it outlives this object if need be.
  boost::asio::post(impl_->strand, [impl = impl_, task = std::move(task)] { task(); });
}

void DispatchQueue::asyncAfter(std::chrono::steady_clock::duration delay, Task task) {
  auto timer = std::make_shared<boost::asio::steady_timer>(impl_->strand, delay);
  timer->async_wait([timer, impl = impl_, task = std::move(task)](const boost::system::error_code&) {
    task();
  });
}

void DispatchQueue::sync(const Task& task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  boost::asio::post(impl_->strand, [&] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

bool DispatchQueue::isCurrent() const { return impl_->strand.running_in_this_thread(); }

DispatchQueue& DispatchQueue::network() {
  static auto* queue = new DispatchQueue("com.kiv.chat.network." + makeUUIDString());
  return *queue;
}

}  // namespace kiv
