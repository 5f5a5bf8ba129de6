#ifndef KIV_PLATFORM_SOCKETIO_INTERNAL_SOCKET_THREAD_H_
#define KIV_PLATFORM_SOCKETIO_INTERNAL_SOCKET_THREAD_H_

#include <boost/asio/io_context.hpp>

namespace kiv::socketio {

// The one Asio thread of the event socket layer: every manager's connections,
// timers and state changes run here (each manager on its own strand). Made on
// first use and never destroyed, so work posted during process exit finds it.
boost::asio::io_context& socketIOContext();

}  // namespace kiv::socketio

#endif  // KIV_PLATFORM_SOCKETIO_INTERNAL_SOCKET_THREAD_H_
