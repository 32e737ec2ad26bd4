// SPDX-License-Identifier: Apache-2.0
#pragma once
// The few MQTT 3.1.1 packets a subscriber that acknowledges by itself needs:
// CONNECT, SUBSCRIBE, PUBACK, PINGREQ, DISCONNECT out; CONNACK, SUBACK, PUBLISH and
// PINGRESP in. Pure: bytes in, bytes out.
//
// Why not libmosquitto: the Debian client library (2.0.x) has no manual
// acknowledgement (mosquitto_manual_ack arrived in 2.1). Its handle__publish sends
// the PUBACK of a QoS 1 message before it calls on_message, so a process killed
// while writing what it received has already acknowledged it and the broker drops
// it; a client that dies inside on_message and reconnects with the same persistent
// session is not sent the message again. Paho MQTT C does the same ("send puback
// before processing the publications"); the message callback's return value only
// decides whether Paho offers the message to the callback again, in memory. The
// archive must hold each PUBACK until the update is committed, so it speaks these
// packets itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::archive {

struct ConnectOptions {
  std::string clientId;
  std::string username;
  std::optional<std::string> password;
  int keepaliveSeconds = 30;
  bool cleanSession = false;
};

std::string ConnectPacket(const ConnectOptions& options);
std::string SubscribePacket(uint16_t packetId, const std::string& filter, int qos);
std::string PubackPacket(uint16_t packetId);
std::string PingPacket();
std::string DisconnectPacket();

enum class PacketType : uint8_t {
  Connack = 2, Publish = 3, Puback = 4, Suback = 9, Pingresp = 13, Other = 0
};

// One packet's fixed header: its type, flags and the length of what follows.
struct FixedHeader {
  PacketType type = PacketType::Other;
  uint8_t flags = 0;
  size_t remaining = 0;
  size_t headerSize = 0;  // bytes of the fixed header itself
};

// The fixed header at the start of `bytes`; nullopt while more bytes are needed.
// Throws std::runtime_error for a malformed length.
std::optional<FixedHeader> ReadFixedHeader(std::string_view bytes);

struct Publish {
  std::string topic;
  int qos = 0;
  uint16_t packetId = 0;  // 0 for QoS 0
  bool dup = false;
  size_t payloadOffset = 0;  // in the packet's body
};

// The variable header of a PUBLISH body (what follows the fixed header); needs only
// the body's first bytes. nullopt while more are needed; throws for a malformed one.
std::optional<Publish> ReadPublishHeader(uint8_t flags, std::string_view body);

}  // namespace kestrune::archive
