// SPDX-License-Identifier: Apache-2.0
#include "archive/MqttWire.h"

#include <stdexcept>

namespace kestrune::archive {
namespace {

// High byte first, as MQTT wants: 300 goes out as 0x01 0x2c. Higher bits are dropped, so the
// caller keeps the value within 65535.
void PutU16(std::string& out, size_t value) {
  out += static_cast<char>((value >> 8) & 0xff);
  out += static_cast<char>(value & 0xff);
}

void PutString(std::string& out, std::string_view text) {
  // Without this check a text of 65536 bytes would get the length prefix 0 and the broker would
  // misread the rest.
  if (text.size() > 65535) throw std::invalid_argument("an MQTT string longer than 65535 bytes");
  PutU16(out, text.size());
  out += text;
}

std::string Packet(uint8_t first, const std::string& body) {
  std::string out(1, static_cast<char>(first));
  size_t length = body.size();
  // Seven bits per byte, lowest first, with the top bit set while more follow: 321 is 65 + 2 *
  // 128, so 0xc1 0x02. The loop runs at least once, as an empty body still needs its zero length
  // byte.
  do {
    uint8_t digit = length % 128;
    length /= 128;
    if (length > 0) digit |= 0x80;
    out += static_cast<char>(digit);
  } while (length > 0);
  return out + body;
}

}  // namespace

std::string ConnectPacket(const ConnectOptions& options) {
  std::string body;
  PutString(body, "MQTT");
  body += static_cast<char>(4);  // protocol level 3.1.1
  uint8_t flags = options.cleanSession ? 0x02 : 0x00;
  if (!options.username.empty()) flags |= 0x80;
  // MQTT 3.1.1 allows no password without a user name, so a password alone is left out. The flags
  // must agree with the strings appended below, in the order client id, user name, password.
  if (!options.username.empty() && options.password) flags |= 0x40;
  body += static_cast<char>(flags);
  PutU16(body, static_cast<size_t>(options.keepaliveSeconds));
  PutString(body, options.clientId);
  if (!options.username.empty()) {
    PutString(body, options.username);
    if (options.password) PutString(body, *options.password);
  }
  return Packet(0x10, body);
}

std::string SubscribePacket(uint16_t packetId, const std::string& filter, int qos) {
  std::string body;
  PutU16(body, packetId);
  PutString(body, filter);
  body += static_cast<char>(qos);
  // The low four bits of a SUBSCRIBE's first byte are fixed at 2; a broker closes the connection
  // on other values.
  return Packet(0x82, body);
}

std::string PubackPacket(uint16_t packetId) {
  std::string body;
  PutU16(body, packetId);
  return Packet(0x40, body);
}

std::string PingPacket() { return Packet(0xc0, ""); }
std::string DisconnectPacket() { return Packet(0xe0, ""); }

std::optional<FixedHeader> ReadFixedHeader(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  FixedHeader header;
  const auto first = static_cast<uint8_t>(bytes[0]);
  switch (first >> 4) {
    case 2: header.type = PacketType::Connack; break;
    case 3: header.type = PacketType::Publish; break;
    case 4: header.type = PacketType::Puback; break;
    case 9: header.type = PacketType::Suback; break;
    case 13: header.type = PacketType::Pingresp; break;
    // Still gets its length read, so a caller can step over the packet.
    default: header.type = PacketType::Other;
  }
  header.flags = first & 0x0f;
  size_t multiplier = 1;
  for (size_t i = 1;; ++i) {
    // At most four length bytes: a fourth with its top bit set throws here, before a fifth is
    // waited for. For 0xc1 0x02 the loop gives 65 + 2 * 128 = 321 and a headerSize of 3.
    if (i > 4) throw std::runtime_error("a malformed packet length");
    if (i >= bytes.size()) return std::nullopt;
    const auto digit = static_cast<uint8_t>(bytes[i]);
    header.remaining += (digit & 0x7f) * multiplier;
    multiplier *= 128;
    if (!(digit & 0x80)) {
      header.headerSize = i + 1;
      return header;
    }
  }
}

std::optional<Publish> ReadPublishHeader(uint8_t flags, std::string_view body) {
  Publish publish;
  publish.qos = (flags >> 1) & 0x03;
  publish.dup = flags & 0x08;
  if (publish.qos == 3) throw std::runtime_error("a PUBLISH with QoS 3");
  if (body.size() < 2) return std::nullopt;
  // The casts keep bytes of 0x80 and above from turning negative where char is signed.
  const size_t topicLength = (static_cast<uint8_t>(body[0]) << 8) | static_cast<uint8_t>(body[1]);
  size_t at = 2 + topicLength;
  if (body.size() < at) return std::nullopt;
  publish.topic.assign(body.substr(2, topicLength));
  if (publish.qos > 0) {
    if (body.size() < at + 2) return std::nullopt;
    publish.packetId = static_cast<uint16_t>((static_cast<uint8_t>(body[at]) << 8) |
                                             static_cast<uint8_t>(body[at + 1]));
    at += 2;
  }
  // Counted from the start of the body: a topic of 20 bytes at QoS 1 gives 2 + 20 + 2 = 24, at QoS
  // 0, which carries no packet id, 22.
  publish.payloadOffset = at;
  return publish;
}

}  // namespace kestrune::archive
