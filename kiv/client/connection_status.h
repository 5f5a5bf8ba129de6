#ifndef KIV_CLIENT_CONNECTION_STATUS_H_
#define KIV_CLIENT_CONNECTION_STATUS_H_

namespace kiv {

// The connection state the client shows. connecting also covers a device
// registration in flight.
enum class KivConnectionStatus : int {
  notConnected = 0,
  disconnected = 1,
  connecting = 2,
  connected = 3,
};

}  // namespace kiv

#endif  // KIV_CLIENT_CONNECTION_STATUS_H_
