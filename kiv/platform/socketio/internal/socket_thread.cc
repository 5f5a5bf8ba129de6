#include "kiv/platform/socketio/internal/socket_thread.h"

#include <boost/asio/executor_work_guard.hpp>
#include <thread>

namespace kiv::socketio {

boost::asio::io_context& socketIOContext() {
  struct Runner {
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        context.get_executor()};
    Runner() {
      std::thread([this] { context.run(); }).detach();
    }
  };
  static Runner* runner = new Runner();
  return runner->context;
}

}  // namespace kiv::socketio
