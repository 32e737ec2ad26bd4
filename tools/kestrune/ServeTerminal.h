// SPDX-License-Identifier: Apache-2.0
#pragma once
// What `kestrune serve` logs of the calls: one line per call update, and one
// per box that comes or goes. The caller's number and name are in the line
// only when asked (log_calls): a journal keeps them long after the call log
// has pruned them.

#include <functional>
#include <string>

#include "service/ServiceObserver.h"

namespace kestrune::cli {

class ServeTerminal : public service::ServiceObserver {
 public:
  // contactName gives the phone book's name for a call's number ("" for none);
  // it is asked only with the callers.
  ServeTerminal(bool withCallers, std::function<std::string(const calls::Call&)> contactName = {})
      : withCallers_(withCallers), contactName_(std::move(contactName)) {}
  void OnCallUpdate(const calls::Call& call, std::optional<std::int64_t> logSeq) override;
  void OnBoxChange(const service::BoxInfo& box) override;

 private:
  bool withCallers_;
  std::function<std::string(const calls::Call&)> contactName_;
};

// "line 1  in   answered   Sara Ahmadi  09121234567  "S AHMADI"  0:42": the
// phone book's name first, the network's beside the number when it differs;
// without the callers: "line 1  in   answered   0:42".
std::string FormatCallLine(const calls::Call& call, bool withCaller,
                           const std::string& contactName = "");

}  // namespace kestrune::cli
