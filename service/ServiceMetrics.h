// SPDX-License-Identifier: Apache-2.0
#pragma once
// /metrics: the service's figures in the Prometheus text format. Call updates
// are counted here as the core stores them, and calls once each as they end
// (every result shown from the start, at 0); the rest is read, when scraped,
// from the parts that /healthz reads and from the call log.
//
// Threads: the observer functions on the core's thread, Text on any.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "calls/CallLog.h"
#include "service/ServiceCore.h"
#include "service/ServiceObserver.h"

namespace kestrune::service {

class ServiceMetrics : public ServiceObserver {
 public:
  ServiceMetrics(const calls::CallLog& log, const ServiceCore& core, std::vector<const ServiceObserver*> parts,
                 std::string version);

  void OnCallUpdate(const calls::Call& call, std::optional<std::int64_t> logSeq) override;

  std::string Text() const;

 private:
  const calls::CallLog& log_;
  const ServiceCore& core_;
  const std::vector<const ServiceObserver*> parts_;
  const std::string version_;
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t> updatesByResult_, callsByResult_;
  // Calls counted as ended, the latest first out: an ended call's update seen
  // again (a repeat) is not a second call.
  std::unordered_set<std::string> ended_;
  std::deque<std::string> endedOrder_;
};

}  // namespace kestrune::service
