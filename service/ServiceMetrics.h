// SPDX-License-Identifier: Apache-2.0
#pragma once
// /metrics: the service's figures in the Prometheus text format. Call updates
// are counted here as the core stores them; the rest is read, when scraped,
// from the parts that /healthz reads and from the call log.
//
// Threads: the observer functions on the core's thread, Text on any.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "calls/CallLog.h"
#include "service/ServiceCore.h"
#include "service/ServiceObserver.h"

namespace kestrune::service {

class ServiceMetrics : public ServiceObserver {
 public:
  ServiceMetrics(const calls::CallLog& log, const ServiceCore& core, std::vector<const ServiceObserver*> parts);

  void OnCallUpdate(const calls::Call& call, std::optional<std::int64_t> logSeq) override;

  std::string Text() const;

 private:
  const calls::CallLog& log_;
  const ServiceCore& core_;
  const std::vector<const ServiceObserver*> parts_;
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t> updatesByResult_;
};

}  // namespace kestrune::service
