// SPDX-License-Identifier: Apache-2.0
#pragma once
// Calls for monitor and simulate: folds the events the loop takes into calls,
// shows the call updates (--calls) and records them in the call log (--db).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <kestrune/kestrune.h>

#include "calls/CallLog.h"
#include "calls/CallTracker.h"
#include "contacts/LiveCallerNames.h"
#include "tools/kestrune/EventLoop.h"

namespace kestrune::cli {

class CallRecorder {
 public:
  // Throws calls::CallLogError when the log cannot be opened.
  CallRecorder(const std::optional<std::string>& dbPath, bool show, bool json);

  // Callers named from this phone book from now on (it must outlive the recorder).
  void NameCallsBy(contacts::LiveCallerNames* names) { names_ = names; }
  void OnEvent(const kst_event&);
  void OnIdle();   // ringing that stopped; retries a log that could not be written
  void Finish();   // calls still open end as interrupted; 1 if updates were not stored
  int Status() const { return unstored_ ? 1 : 0; }

 private:
  std::string BoxOf(int slot, bool refresh);
  void Handle(const std::vector<calls::Call>& updates);

  bool show_, json_;
  contacts::LiveCallerNames* names_ = nullptr;
  calls::CallTracker tracker_;
  std::unique_ptr<calls::CallLog> log_;
  std::map<int, std::string> boxes_;  // device number -> identity
  bool unstored_ = false;
};

// The event loop with calls shown instead of events (showCalls) and recorded
// in the log at dbPath, callers named from the phone book of that log (the
// default one without dbPath, when there is one). The exit status; 1 also when
// the log cannot be opened or updates could not be stored.
int RunEventLoopWithCalls(EventLoopOptions options, bool showCalls,
                          const std::optional<std::string>& dbPath);

}  // namespace kestrune::cli
