// SPDX-License-Identifier: Apache-2.0
#pragma once
// Call updates for the tests, and storing them as the service core does: the call and
// its outbox messages in one transaction, then the observer hears of it.

#include <string>
#include <utility>
#include <vector>

#include "calls/Call.h"
#include "calls/CallLog.h"
#include "service/ServiceObserver.h"
#include "tests/service/mqtt/TestConsumer.h"

namespace kestrune::mqtt::test {

// `calls` calls of `updatesEach` updates each (ring, caller, answered, ..., ended) on
// box `box`, in the order the core would report them.
std::vector<calls::Call> CallUpdates(int calls, int updatesEach, const std::string& box = "box-1");

inline void Store(calls::CallLog& log, service::ServiceObserver& observer, const calls::Call& call) {
  const auto seq = log.Store(call, observer.OutboxFor(call));
  observer.OnCallUpdate(call, seq);
}

// (id, update) of every distinct call message on <prefix>/calls, in arrival order.
std::vector<std::pair<std::string, int64_t>> DistinctCallUpdates(
    const std::vector<Received>& messages, const std::string& callsTopic);

}  // namespace kestrune::mqtt::test
