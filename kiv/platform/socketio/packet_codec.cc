/*
 * Splits incoming text into typed packets and builds outgoing text, in two nested layers. The
 * first character selects the engine packet; the data of a message packet is then decoded as a
 * socket packet with its own header and JSON. Socket decoding goes in three steps, header, JSON,
 * payload check, and a failure in one ends it with none. unreadableAckId runs the header step
 * alone to recover an id when the later steps refuse the packet.
 */
#include "kiv/platform/socketio/packet_codec.h"

#include <algorithm>

#include "kiv/platform/json/json_reader.h"

namespace kiv::socketio {

std::optional<EnginePacket> decodeEnginePacket(std::string_view text) {
  // The enumerators are the digit characters themselves, so this range check is what makes the
  // cast below valid. The text 42["a"] gives a message packet with data 2["a"].
  if (text.empty() || text[0] < '0' || text[0] > '6') return std::nullopt;
  return EnginePacket{static_cast<EnginePacketType>(text[0]), std::string(text.substr(1))};
}

std::string encodeEnginePacket(EnginePacketType type, std::string_view data) {
  std::string out(1, static_cast<char>(type));
  out.append(data);
  return out;
}

std::optional<EngineOpen> decodeEngineOpen(std::string_view data) {
  auto value = json::parse(data);
  if (!value || !value->is_object()) return std::nullopt;
  auto sid = json::stringAt(*value, "sid");
  auto interval = json::exactInt(json::member(*value, "pingInterval"));
  auto timeout = json::exactInt(json::member(*value, "pingTimeout"));
  if (!sid || !interval || !timeout || *interval <= 0 || *timeout <= 0) return std::nullopt;
  // Beyond a day a heartbeat means nothing, and timer arithmetic on such values overflows.
  constexpr int64_t kDay = 24 * 60 * 60 * 1000;
  // Clamped only after the sign check: 90000000 ms becomes 86400000, while 0 has already been
  // refused.
  return EngineOpen{*sid, std::chrono::milliseconds(std::min(*interval, kDay)),
                    std::chrono::milliseconds(std::min(*timeout, kDay))};
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isValidPayload(const SocketPacket& p) {
  switch (p.type) {
    case SocketPacketType::event:
      // The emptiness test must precede p.data[0], since indexing past the end of a const array is
      // undefined.
      return p.data.is_array() && !p.data.empty() && p.data[0].is_string();
    case SocketPacketType::ack:
      return p.id.has_value() && p.data.is_array();
    case SocketPacketType::connect:
    case SocketPacketType::disconnect:
    case SocketPacketType::error:
      return true;
    default:
      return false;
  }
}

// Reads "<type>[<nsp>,][<id>]" into the packet; the data's offset, or none when the
// header is malformed.
std::optional<std::size_t> decodeSocketHeader(std::string_view text, SocketPacket& packet) {
  if (text.empty() || !isDigit(text[0])) return std::nullopt;
  int type = text[0] - '0';
  // Binary packets carry their attachments in separate frames; they are dropped whole.
  if (type > static_cast<int>(SocketPacketType::error)) return std::nullopt;
  packet.type = static_cast<SocketPacketType>(type);
  std::size_t i = 1;
  // A namespace runs to the comma, or to the end of the text without one. For 2/chat,7["a"] it is
  // /chat, the id is 7 and the returned offset is 8, where the JSON starts.
  if (i < text.size() && text[i] == '/') {
    std::size_t comma = text.find(',', i);
    std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    packet.nsp = std::string(text.substr(i, end - i));
    i = comma == std::string_view::npos ? text.size() : comma + 1;
  }
  std::size_t idStart = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  if (i > idStart) {
    // Ids count up from zero; more than 18 digits cannot be one of ours.
    if (i - idStart > 18) return std::nullopt;
    // Any 18-digit number fits in 64 bits, so stoll cannot throw here.
    packet.id = std::stoll(std::string(text.substr(idStart, i - idStart)));
  }
  return i;
}

}  // namespace

std::optional<SocketPacket> decodeSocketPacket(std::string_view text) {
  SocketPacket packet;
  auto i = decodeSocketHeader(text, packet);
  if (!i) return std::nullopt;
  // With nothing after the header, data stays null: a bare 0 passes as a connect, but an event or
  // ack is refused by the payload check.
  if (*i < text.size()) {
    auto data = json::parse(text.substr(*i));
    if (!data) return std::nullopt;
    packet.data = std::move(*data);
  }
  if (!isValidPayload(packet)) return std::nullopt;
  return packet;
}

std::optional<int64_t> unreadableAckId(std::string_view text) {
  SocketPacket packet;
  // 37{} yields 7, because the header is sound but an object is no array; 37[] decodes normally
  // and yields none.
  if (!decodeSocketHeader(text, packet) || packet.type != SocketPacketType::ack ||
      packet.nsp != "/" || !packet.id || decodeSocketPacket(text)) {
    return std::nullopt;
  }
  return packet.id;
}

std::string dumpJSON(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string encodeSocketPacket(const SocketPacket& packet) {
  std::string out = std::to_string(static_cast<int>(packet.type));
  // The root namespace is left out, as the decoder assumes it when no slash follows the type.
  if (packet.nsp != "/" && !packet.nsp.empty()) {
    out += packet.nsp;
    out += ',';
  }
  if (packet.id) out += std::to_string(*packet.id);
  if (!packet.data.is_null()) out += dumpJSON(packet.data);
  return out;
}

}  // namespace kiv::socketio
