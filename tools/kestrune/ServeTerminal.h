// SPDX-License-Identifier: Apache-2.0
#pragma once
// What `kestrune serve` logs of the calls: one line per call update, and one
// per box that comes or goes. The caller's number and name are in the line
// only when asked (log_calls): a journal keeps them long after the call log
// has pruned them.

#include "service/ServiceObserver.h"

namespace kestrune::cli {

class ServeTerminal : public service::ServiceObserver {
 public:
  explicit ServeTerminal(bool withCallers) : withCallers_(withCallers) {}
  void OnCallUpdate(const calls::Call& call, std::optional<std::int64_t> logSeq) override;
  void OnBoxChange(const service::BoxInfo& box) override;

 private:
  bool withCallers_;
};

// "line 1  in   answered   09121234567  "Sara Ahmadi"  0:42"; without the
// callers: "line 1  in   answered   0:42".
std::string FormatCallLine(const calls::Call& call, bool withCaller);

}  // namespace kestrune::cli
