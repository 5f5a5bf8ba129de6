// The event socket's framing: every WebSocket message from the server goes through the
// Engine.IO decoder, its open packet through decodeEngineOpen and its message packets
// through the Socket.IO decoder.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "kiv/platform/socketio/packet_codec.h"

using namespace kiv::socketio;

namespace {

void checkSocketPacket(std::string_view text) {
  auto packet = decodeSocketPacket(text);
  // An acknowledgement is read, or, when its data cannot be, ends its call unread: never
  // both.
  auto unreadable = unreadableAckId(text);
  KIV_FUZZ_CHECK(!(packet && unreadable));
  if (unreadable) KIV_FUZZ_CHECK(*unreadable >= 0);
  if (!packet) return;
  // What the client sends back (acknowledgements, events) it encodes with the same
  // codec: the encoding must decode again and be stable from then on.
  if (packet->data.is_null() || packet->data.is_array() || packet->data.is_object()) {
    const std::string encoded = encodeSocketPacket(*packet);
    auto again = decodeSocketPacket(encoded);
    KIV_FUZZ_CHECK(again.has_value());
    KIV_FUZZ_CHECK(again->type == packet->type && again->nsp == packet->nsp &&
                   again->id == packet->id);
    KIV_FUZZ_CHECK(encodeSocketPacket(*again) == encoded);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = kiv::fuzz::asText(data, size);
  auto engine = decodeEnginePacket(text);
  if (!engine) return 0;
  KIV_FUZZ_CHECK(encodeEnginePacket(engine->type, engine->data) == text);
  if (engine->type == EnginePacketType::open) {
    if (auto open = decodeEngineOpen(engine->data)) {
      constexpr std::chrono::milliseconds kDay{24 * 60 * 60 * 1000};
      KIV_FUZZ_CHECK(open->pingInterval.count() > 0 && open->pingInterval <= kDay);
      KIV_FUZZ_CHECK(open->pingTimeout.count() > 0 && open->pingTimeout <= kDay);
    }
  }
  if (engine->type == EnginePacketType::message) checkSocketPacket(engine->data);
  return 0;
}
