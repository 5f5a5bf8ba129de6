/*
 * Runs the codec on fixed texts and packets, with no connection. The Engine.IO and Socket.IO
 * layers are tested apart, so a Socket.IO case such as 2["a"] lacks the leading 4 that the outer
 * layer would put in front of it. Decoding is checked field by field or through operator==,
 * encoding by the exact text it gives. Malformed input must come back as none, the decoders' one
 * sign of failure.
 */
#include "kiv/platform/socketio/packet_codec.h"

#include <gtest/gtest.h>

namespace kiv::socketio {
namespace {

using nlohmann::json;

// A case without a type is a text the decoder must refuse. The others are split and then joined
// again: 42["x"] gives message with 2["x"], where the inner packet keeps its own type digit as the
// first character of the data.
TEST(PacketCodecTest, EnginePacketsRoundTripAndRejectUnknownTypes) {
  struct Case {
    std::string_view text;
    std::optional<EnginePacketType> type;
    std::string data;
  };
  const Case cases[] = {
      {"0{\"sid\":\"a\"}", EnginePacketType::open, "{\"sid\":\"a\"}"},
      {"1", EnginePacketType::close, ""},
      {"2", EnginePacketType::ping, ""},
      {"3probe", EnginePacketType::pong, "probe"},
      {"42[\"x\"]", EnginePacketType::message, "2[\"x\"]"},
      {"6", EnginePacketType::noop, ""},
      {"", std::nullopt, ""},
      {"7", std::nullopt, ""},
      {"b4AAA", std::nullopt, ""},
      {"\x01", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto packet = decodeEnginePacket(c.text);
    ASSERT_EQ(packet.has_value(), c.type.has_value()) << c.text;
    // The assertion above has already settled that this refusal was expected, and there is no
    // packet to look into.
    if (!packet) continue;
    EXPECT_EQ(packet->type, *c.type) << c.text;
    EXPECT_EQ(packet->data, c.data) << c.text;
    // Holds because the type is one character and the data follows it unchanged: pong with "probe"
    // gives 3probe again.
    EXPECT_EQ(encodeEnginePacket(packet->type, packet->data), c.text);
  }
}

TEST(PacketCodecTest, OpenPacketGivesTheServersHeartbeat) {
  auto open =
      decodeEngineOpen(R"({"sid":"abc","upgrades":[],"pingInterval":25000,"pingTimeout":5000})");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->sid, "abc");
  EXPECT_EQ(open->pingInterval, std::chrono::milliseconds(25000));
  EXPECT_EQ(open->pingTimeout, std::chrono::milliseconds(5000));
  // 9000000000000000000 still fits a signed 64-bit integer, so this reaches the one-day limit
  // instead of failing as a number out of range.
  auto huge = decodeEngineOpen(
      R"({"sid":"abc","pingInterval":9000000000000000000,"pingTimeout":9000000000000000000})");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->pingInterval, std::chrono::hours(24));
  EXPECT_EQ(huge->pingTimeout, std::chrono::hours(24));

  // The first three are not JSON objects. The others are, and break one requirement each: a
  // missing pingTimeout, an interval given as a string, zero, a negative number, a numeric sid and
  // a fraction.
  for (std::string_view bad : {
           "",
           "not json",
           "[]",
           R"({"sid":"a","pingInterval":1})",
           R"({"sid":"a","pingInterval":"25000","pingTimeout":5000})",
           R"({"sid":"a","pingInterval":0,"pingTimeout":5000})",
           R"({"sid":"a","pingInterval":-1,"pingTimeout":5000})",
           R"({"sid":7,"pingInterval":25000,"pingTimeout":5000})",
           R"({"sid":"a","pingInterval":2.5,"pingTimeout":5000})",
       }) {
    EXPECT_FALSE(decodeEngineOpen(bad)) << bad;
  }
}

// Nothing separates the type from the id, so only the first digit is the type: 212["a"] is an
// event with id 12. A namespace runs up to its comma, or to the end of the text when nothing
// follows, as in 0/chat.
TEST(PacketCodecTest, SocketPacketsDecodeToTheirParts) {
  struct Case {
    std::string_view text;
    SocketPacket packet;
  };
  const Case cases[] = {
      {"0", {SocketPacketType::connect, "/", std::nullopt, nullptr}},
      {"1", {SocketPacketType::disconnect, "/", std::nullopt, nullptr}},
      {"2[\"a.b\"]", {SocketPacketType::event, "/", std::nullopt, json::array({"a.b"})}},
      {"2[\"a\",{\"k\":1},2]",
       {SocketPacketType::event, "/", std::nullopt, json::parse(R"(["a",{"k":1},2])")}},
      {"212[\"a\"]", {SocketPacketType::event, "/", 12, json::array({"a"})}},
      {"30[{\"status\":\"success\"}]",
       {SocketPacketType::ack, "/", 0, json::parse(R"([{"status":"success"}])")}},
      {"37[]", {SocketPacketType::ack, "/", 7, json::array()}},
      {"4{\"code\":400312}", {SocketPacketType::error, "/", std::nullopt, json{{"code", 400312}}}},
      {"4\"text\"", {SocketPacketType::error, "/", std::nullopt, "text"}},
      {"2/chat,5[\"m\"]", {SocketPacketType::event, "/chat", 5, json::array({"m"})}},
      {"0/chat", {SocketPacketType::connect, "/chat", std::nullopt, nullptr}},
  };
  for (const auto& c : cases) {
    auto packet = decodeSocketPacket(c.text);
    ASSERT_TRUE(packet) << c.text;
    // The comparison covers the id as an optional, so 30[...] must give an id of 0 and not an
    // absent one.
    EXPECT_EQ(*packet, c.packet) << c.text;
  }
}

// Several cases differ from a valid packet by one detail: 3["a"] is an ack without an id, 31 an
// ack without its array, 2[1] an event whose first item is no name. The id 1234567890123456789
// must be refused although int64_t could hold it, so the decoder's limit on ids is tighter than
// the type's.
TEST(PacketCodecTest, MalformedAndBinarySocketPacketsAreNone) {
  for (std::string_view bad : {
           "",
           "x",
           "7",
           "9[\"a\"]",
           "2",
           "2{}",
           "2[]",
           "2[1]",
           "2[\"a\"",
           "2[\"a\"]trailing",
           "2not json",
           "3[\"a\"]",
           "31",
           "31{}",
           "51-[\"a\",{\"_placeholder\":true,\"num\":0}]",
           "61-0[{\"_placeholder\":true,\"num\":0}]",
           "21234567890123456789[\"a\"]",
           "4{bad",
       }) {
    EXPECT_FALSE(decodeSocketPacket(bad)) << bad;
  }
  // Nested deeper than JSON from outside may be: dropped like any malformed packet.
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  // The brackets balance, and the packets around them are otherwise valid (an ack with id 0, an
  // event with a name), so the depth alone is the reason for refusal.
  EXPECT_FALSE(decodeSocketPacket("30[" + deep + "]"));
  EXPECT_FALSE(decodeSocketPacket("2[\"channel.didUpdate\"," + deep + "]"));
}

TEST(PacketCodecTest, EncodesEventsAndAcks) {
  EXPECT_EQ(encodeSocketPacket(
                {SocketPacketType::event, "/", 3, json::parse(R"(["test.echo",{"a":1}])")}),
            R"(23["test.echo",{"a":1}])");
  EXPECT_EQ(encodeSocketPacket({SocketPacketType::event, "/", std::nullopt, json::array({"x"})}),
            R"(2["x"])");
  EXPECT_EQ(encodeSocketPacket({SocketPacketType::ack, "/", 9, json::array()}), "39[]");
  EXPECT_EQ(encodeSocketPacket({SocketPacketType::disconnect, "/", std::nullopt, nullptr}), "1");
  // The comma after the namespace is written even when nothing follows it, while the decoder also
  // takes 0/chat without one. The root namespace is left out altogether, as the cases above show.
  EXPECT_EQ(encodeSocketPacket({SocketPacketType::connect, "/chat", std::nullopt, nullptr}),
            "0/chat,");
  // Text that is not UTF-8 cannot make the encoder throw.
  std::string encoded = encodeSocketPacket(
      {SocketPacketType::event, "/", std::nullopt, json::array({"x", std::string("\xff\xfe")})});
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // stops at the quote that opens the second item, leaving open which replacement text follows;
  // decoding the result then shows that it is still valid JSON.
  EXPECT_EQ(encoded.rfind("2[\"x\",\"", 0), 0u);
  EXPECT_TRUE(decodeSocketPacket(encoded));
}

}  // namespace
}  // namespace kiv::socketio
