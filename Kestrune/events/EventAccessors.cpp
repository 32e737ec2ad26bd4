// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/events/EventAccessors.h"

#include <algorithm>
#include <span>

namespace kestrune {
namespace {

std::uint8_t ByteAt(const Bytes& record, std::size_t at) {
  return at < record.size() ? record[at] : 0;
}

bool Qualifies(const Bytes& record, std::initializer_list<std::uint8_t> codes) {
  return record.size() >= 2 && std::find(codes.begin(), codes.end(), record[0]) != codes.end();
}

// `count` bytes from `from`, fewer where the record ends sooner, and never
// more than a host's buffer is expected to take.
Bytes HostNumber(const Bytes& record, std::size_t from, std::size_t count) {
  if (from >= record.size()) return {};
  count = std::min({count, record.size() - from, kHostNumberBytes});
  auto first = record.begin() + static_cast<std::ptrdiff_t>(from);
  return Bytes(first, first + static_cast<std::ptrdiff_t>(count));
}

Bytes StandardNumber(const Bytes& record) {
  const std::size_t received = ByteAt(record, 3);
  const std::size_t standard = ByteAt(record, 4);
  const std::size_t standardAt = 5 + received;
  if (record.size() > standardAt + standard) return HostNumber(record, standardAt, standard);
  if (standard >= record.size()) return HostNumber(record, 0, record.size());
  return HostNumber(record, record.size() - standard, standard);
}

void AppendDecimal(std::u16string& text, unsigned value) {
  for (char c : std::to_string(value)) text.push_back(static_cast<char16_t>(c));
}

void AppendAscii(std::u16string& text, std::string_view ascii) {
  text.append(ascii.begin(), ascii.end());
}

}  // namespace

std::optional<EventFields> ReadForGetter(EventGetter getter, const Bytes& record) {
  auto fields = [&](std::initializer_list<std::uint8_t> codes) -> std::optional<EventFields> {
    if (!Qualifies(record, codes)) return std::nullopt;
    return EventFields{record[1], ByteAt(record, 2), 0};
  };
  switch (getter) {
    case EventGetter::kAnswer:
      return fields({evAnswer});
    case EventGetter::kHockOff:
      return fields({evHookOff});
    case EventGetter::kLineDisconnect:
      return fields({evLineDisconnect, evLineDisconnectAlt});
    case EventGetter::kHockOn:
      return fields({evHookOn});
    case EventGetter::kMissedCall:
      return fields({evMissedCall});
    case EventGetter::kRing: {
      auto ring = fields({evRing});
      if (ring) ring->third = ByteAt(record, 3);
      return ring;
    }
    case EventGetter::kDeviceConnect:
      return fields({evDeviceConnect});
    case EventGetter::kDeviceDisConnect:
      return fields({evDeviceDisconnect});
  }
  return std::nullopt;
}

std::optional<NumberFields> ReadDialNumber(const Bytes& record) {
  if (!Qualifies(record, {evDialNumber})) return std::nullopt;
  return NumberFields{record[1], ByteAt(record, 2), HostNumber(record, 4, ByteAt(record, 3))};
}

std::optional<NumberFields> TakeCallerId(EventStore& events, CallerIdForm form) {
  std::optional<Bytes> head = events.TakeHeadForCallerId();
  if (!head) return std::nullopt;
  return ReadCallerId(*head, form);
}

std::optional<NumberFields> ReadCallerId(const Bytes& record, CallerIdForm form) {
  if (!Qualifies(record, {evCallerId})) return std::nullopt;
  Bytes number = form == CallerIdForm::kAsReceived ? HostNumber(record, 5, ByteAt(record, 3))
                                                   : StandardNumber(record);
  return NumberFields{record[1], ByteAt(record, 2), std::move(number)};
}

std::optional<EncodedCallerFields> ReadEncodedCaller(const Bytes& record) {
  if (!Qualifies(record, {evEncodedCaller})) return std::nullopt;
  EncodedCallerFields fields{record[1], {}};
  for (std::size_t i = 0; i + 2 < record.size(); ++i) {
    AppendAscii(fields.text, ", ");
    AppendDecimal(fields.text, record[i]);
  }
  return fields;
}

std::optional<std::u16string> TakeRawMessageDump(EventStore& events, const CodePage& codes) {
  std::optional<Bytes> entry = events.TakeRawMessage();
  if (!entry) return std::nullopt;
  std::u16string text;
  AppendAscii(text, "Cmd = ");
  AppendDecimal(text, (*entry)[0]);
  AppendAscii(text, "    Len = ");
  AppendDecimal(text, (*entry)[1]);
  AppendAscii(text, "        ");
  for (std::size_t i = entry->size() - 1; i >= 2; --i) {
    AppendAscii(text, ", ");
    AppendDecimal(text, (*entry)[i]);
  }
  AppendAscii(text, "     Data = ");
  text += codes.ToText(*entry);
  return text;
}

}  // namespace kestrune
