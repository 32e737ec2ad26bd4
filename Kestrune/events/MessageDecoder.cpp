// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/events/MessageDecoder.h"

#include <algorithm>
#include <array>
#include <exception>
#include <span>
#include <utility>

#include "Kestrune/events/CallerDetails.h"
#include "Kestrune/events/DtmfDecoder.h"
#include "Kestrune/events/FskDecoders.h"
#include "Kestrune/events/NormaliseNumber.h"

namespace kestrune {
namespace {

constexpr std::uint8_t kFirstLineEvent = 100;
constexpr std::uint8_t kLastLineEvent = 109;
constexpr std::uint8_t kFirstReply = 180;
constexpr std::uint8_t kLastReply = 188;

// Indexed by message code minus 100.
constexpr std::array<std::uint8_t, 10> kLineEventCodes = {
    evMissedCall,        evAnswer,          evHookOn,         evHookOff,   evRing, evLineDisconnect,
    evLineDisconnectAlt, evDtmfCallerIdRaw, evFskCallerIdRaw, evDialNumber};

constexpr std::string_view kDecodeFailure = "Error Code: 5";

using FskDecoder = std::optional<Bytes> (*)(std::span<const std::uint8_t>);

// Each FSK decoder has a failure handler of its own: it shows its text and
// leaves the data not decoded, so the next decoder still gets its turn.
std::optional<Bytes> TryFsk(FskDecoder decode, std::span<const std::uint8_t> data,
                            std::string_view failureText,
                            const MessageDecoder::MessageShower& show) {
  try {
    return decode(data);
  } catch (const std::exception&) {
    show(failureText);
    return std::nullopt;
  }
}

void Append(Bytes& record, std::span<const std::uint8_t> bytes) {
  record.insert(record.end(), bytes.begin(), bytes.end());
}

}  // namespace

MessageDecoder::MessageDecoder(EventStore& events, ReplySink reply, MessageShower show)
    : events_(events), reply_(std::move(reply)), show_(std::move(show)) {}

void MessageDecoder::DecodeDeviceMessage(int device, const Bytes& message) {
  events_.AppendRawMessage(message);
  try {
    Decode(device, message);
  } catch (const std::exception&) {
    show_(kDecodeFailure);
  }
}

void MessageDecoder::Decode(int device, const Bytes& message) {
  if (message.empty()) return;
  const std::uint8_t code = message[0];
  if (code >= kFirstLineEvent && code <= kLastLineEvent) {
    QueueLineEvent(device, kLineEventCodes[code - kFirstLineEvent], message);
  } else if (code >= kFirstReply && code <= kLastReply) {
    reply_(device, message);
  }
}

void MessageDecoder::QueueLineEvent(int device, std::uint8_t code, const Bytes& message) {
  const auto payload = std::span(message).subspan(std::min<std::size_t>(2, message.size()));
  Bytes record = {code, static_cast<std::uint8_t>(device)};
  const bool fsk = code == evFskCallerIdRaw;
  if (!fsk && code != evDtmfCallerIdRaw && code != evDialNumber) {
    Append(record, payload);
    events_.AppendEvent(std::move(record));
    return;
  }
  if (payload.empty()) {  // no line byte
    show_(kDecodeFailure);
    return;
  }

  const std::uint8_t line = payload[0];
  const auto data = payload.subspan(1);
  std::optional<Bytes> number;
  if (fsk) {
    number = TryFsk(DecodeMdmf, data, "Error Code: 6", show_);
    if (!number) number = TryFsk(DecodeSdmf, data, "Error Code: 8", show_);
    if (!number) number = TryFsk(DecodeAnyTypeFsk, data, "Error Code: 7", show_);
  } else {
    number = DecodeDtmf(data);
  }

  if (!number) {
    record[0] = evEncodedCaller;
    Append(record, data);
  } else if (code == evDialNumber) {
    record.insert(record.end(), {line, static_cast<std::uint8_t>(number->size())});
    Append(record, *number);
  } else {
    // Numbers are under 256 bytes: a DTMF number has fewer than 50 digits and
    // an FSK one at most the 255 a length byte can give.
    const Bytes standard = NormaliseNumber(*number);
    record[0] = evCallerId;
    record.insert(record.end(), {line, static_cast<std::uint8_t>(number->size()),
                                 static_cast<std::uint8_t>(standard.size())});
    Append(record, *number);
    Append(record, standard);
  }

  if (fsk) {
    events_.AppendEvent(std::move(record), ReadCallerDetails(data));
  } else {
    events_.AppendEvent(std::move(record));
  }
}

}  // namespace kestrune
