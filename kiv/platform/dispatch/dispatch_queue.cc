#include "kiv/platform/dispatch/dispatch_queue.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>
#include <thread>

#include "kiv/platform/uuid/uuid.h"

namespace kiv {
namespace {

boost::asio::thread_pool& sharedPool() {
  // Never destroyed: queues may still post while the process exits.
  static auto* pool = new boost::asio::thread_pool(
      std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace

struct DispatchQueue::Impl {
  explicit Impl() : strand(boost::asio::make_strand(sharedPool().get_executor())) {}
  boost::asio::strand<boost::asio::thread_pool::executor_type> strand;
};

DispatchQueue::DispatchQueue(std::string label)
    : label_(std::move(label)), impl_(std::make_shared<Impl>()) {}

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
