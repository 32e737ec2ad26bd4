// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/events/EventDescription.h"

#include "Kestrune/events/EventAccessors.h"

namespace kestrune {
namespace {

std::optional<EventGetter> GetterFor(std::uint8_t code) {
  switch (code) {
    case evAnswer: return EventGetter::kAnswer;
    case evHookOn: return EventGetter::kHockOn;
    case evHookOff: return EventGetter::kHockOff;
    case evRing: return EventGetter::kRing;
    case evLineDisconnect:
    case evLineDisconnectAlt: return EventGetter::kLineDisconnect;
    case evMissedCall: return EventGetter::kMissedCall;
    default: return std::nullopt;
  }
}

}  // namespace

EventDescription DescribeEvent(const StoredEvent& event) {
  const Bytes& record = event.record;
  EventDescription d;
  d.code = IsReportedEventCode(record[0]) ? record[0] : 0;
  d.device = record[1];
  if (event.details) d.details = *event.details;

  if (auto getter = GetterFor(record[0])) {
    EventFields fields = *ReadForGetter(*getter, record);
    d.line = fields.line;
    d.value = fields.third;
  } else if (auto dialled = ReadDialNumber(record)) {
    d.line = dialled->line;
    d.number = std::move(dialled->number);
  } else if (auto received = ReadCallerId(record, CallerIdForm::kAsReceived)) {
    d.line = received->line;
    d.number = std::move(received->number);
    d.standardNumber = ReadCallerId(record, CallerIdForm::kStandard)->number;
  }
  return d;
}

}  // namespace kestrune
