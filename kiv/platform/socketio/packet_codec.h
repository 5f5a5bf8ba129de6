#ifndef KIV_PLATFORM_SOCKETIO_PACKET_CODEC_H_
#define KIV_PLATFORM_SOCKETIO_PACKET_CODEC_H_

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The two text framings the event socket speaks: Engine.IO revision 3 packets
// (one per WebSocket message) and, inside its "message" packets, Socket.IO
// protocol 4 packets. Pure functions: what comes from the server is outside
// input, so every decoder answers none for anything malformed instead of throwing.
namespace kiv::socketio {

enum class EnginePacketType : char {
  open = '0',
  close = '1',
  ping = '2',
  pong = '3',
  message = '4',
  upgrade = '5',
  noop = '6',
};

struct EnginePacket {
  EnginePacketType type = EnginePacketType::noop;
  std::string data;
};

std::optional<EnginePacket> decodeEnginePacket(std::string_view text);
std::string encodeEnginePacket(EnginePacketType type, std::string_view data = {});

// The payload of the open packet: the heartbeat the server expects.
struct EngineOpen {
  std::string sid;
  std::chrono::milliseconds pingInterval{0};
  std::chrono::milliseconds pingTimeout{0};
};

// None unless the payload is an object with a string "sid" and positive integer
// "pingInterval" and "pingTimeout" (milliseconds; values above a day count as a day).
std::optional<EngineOpen> decodeEngineOpen(std::string_view data);

enum class SocketPacketType : int {
  connect = 0,
  disconnect = 1,
  event = 2,
  ack = 3,
  error = 4,
  binaryEvent = 5,
  binaryAck = 6,
};

struct SocketPacket {
  SocketPacketType type = SocketPacketType::event;
  std::string nsp = "/";
  std::optional<int64_t> id;
  nlohmann::json data;  // null when the packet carries none

  friend bool operator==(const SocketPacket&, const SocketPacket&) = default;
};

// Decodes "<type>[<nsp>,][<id>][<json>]". None for an unknown type, bad JSON, an
// event whose data is not an array starting with a name, an ack without id or
// array, and for binary packets, which this client does not take.
std::optional<SocketPacket> decodeSocketPacket(std::string_view text);
// The id of an acknowledgement of the root namespace that decodeSocketPacket refuses
// (its data is not JSON, holds a number beyond double range, or is no array), so that
// its call can end at once; none for every other packet.
std::optional<int64_t> unreadableAckId(std::string_view text);
// Never throws: strings that are not valid UTF-8 are sent with replacement characters.
std::string encodeSocketPacket(const SocketPacket& packet);

// JSON text of a value, replacing invalid UTF-8 instead of throwing.
std::string dumpJSON(const nlohmann::json& value);

}  // namespace kiv::socketio

#endif  // KIV_PLATFORM_SOCKETIO_PACKET_CODEC_H_
