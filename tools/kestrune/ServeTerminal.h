// SPDX-License-Identifier: Apache-2.0
#pragma once
// What `kestrune serve` shows on its terminal: one line per call update.

#include "service/ServiceObserver.h"

namespace kestrune::cli {

class ServeTerminal : public service::ServiceObserver {
 public:
  void OnCallUpdate(const calls::Call& call, std::optional<std::int64_t> logSeq) override;
  void OnBoxChange(const service::BoxInfo& box) override;
};

// "20:15:03.123  line 1  in   answered   09121234567  "Sara Ahmadi"  0:42"
std::string FormatCallLine(const calls::Call& call, const std::string& time);

}  // namespace kestrune::cli
