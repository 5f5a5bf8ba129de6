#include "kiv/platform/socketio/internal/socket_thread.h"

#include <openssl/ssl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <cstdlib>
#include <thread>

namespace kiv::socketio {

namespace {

struct Runner {
  boost::asio::io_context context{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
      context.get_executor()};
  std::thread thread;
};

Runner* runner = nullptr;

// At exit the thread stops before OpenSSL and the other statics are torn down:
// a TLS close still in progress must not run on freed library state.
void stopAtExit() {
  runner->context.stop();
  if (runner->thread.joinable() && runner->thread.get_id() != std::this_thread::get_id()) {
    runner->thread.join();
  }
}

Runner* makeRunner() {
  // OpenSSL registers its own clean-up at initialisation; initialising it first makes
  // ours run before it (exit handlers run in reverse order).
  OPENSSL_init_ssl(0, nullptr);
  auto* made = new Runner();
  made->thread = std::thread([made] { made->context.run(); });
  runner = made;
  std::atexit(stopAtExit);
  return made;
}

}  // namespace

boost::asio::io_context& socketIOContext() {
  static Runner* instance = makeRunner();
  return instance->context;
}

}  // namespace kiv::socketio
