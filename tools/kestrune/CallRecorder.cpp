// SPDX-License-Identifier: Apache-2.0
#include "tools/kestrune/CallRecorder.h"

#include "logging/Log.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "calls/CallJson.h"
#include "calls/CallParty.h"
#include "calls/TerminalText.h"
#include "calls/Uuid.h"
#include "tools/kestrune/ExitCodes.h"
#include "tools/kestrune/KeyingProgress.h"
#include "calls/EventFormat.h"

namespace kestrune::cli {
namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string CallLine(const calls::Call& c, const std::string& contactName) {
  std::string line = calls::FormatUtc(c.endedAt.value_or(c.startedAt)).substr(11, 12);
  line += "  line " + std::to_string(c.line) + "  " + std::string(calls::ToText(c.direction));
  line += "  " + std::string(calls::ToText(c.result));
  if (c.Open()) line += " (open)";
  if (c.waiting) line += "  waiting";
  if (!contactName.empty()) line += "  " + contactName;
  if (!c.number.empty()) line += "  " + c.number;
  if (!c.absence.empty()) line += "  number " + c.absence;
  if (!c.name.empty() && c.name != contactName) line += "  \"" + c.name + "\"";
  if (!c.dialled.empty()) line += "  dialled " + c.dialled;
  if (c.rings) line += "  rings " + std::to_string(c.rings);
  if (c.answeredAt) line += "  talk " + std::to_string(c.talkSeconds) + "s";
  line += "  [" + c.box + (c.virtualBox ? ", virtual box]" : "]");
  return calls::TerminalText(line);
}

const numbers::PartyIdentity& Parties() {
  static const numbers::PartyIdentity parties;
  return parties;
}

}  // namespace

CallRecorder::CallRecorder(const std::optional<std::string>& dbPath, bool show, bool json)
    : show_(show),
      json_(json),
      tracker_(calls::TrackerSettings{}, calls::NewUuidV7) {
  if (!dbPath) return;
  log_ = std::make_unique<calls::CallLog>(*dbPath, calls::CallLogOpening{{}, std::nullopt, KeyingProgress()});
  log_->SetWarningHandler(
      [](const std::string& warning) { logging::Warning(warning); });
}

std::string CallRecorder::BoxOf(int slot, bool refresh) {
  if (refresh || !boxes_.count(slot)) {
    std::vector<kst_device> devices(16);
    const int n = kst_devices(devices.data(), devices.size());
    for (int i = 0; i < n && i < int(devices.size()); ++i)
      boxes_[devices[i].number] = devices[i].identity;
  }
  auto it = boxes_.find(slot);
  // A relayed event's box is not attached here: its slot is all we know.
  return it != boxes_.end() && !it->second.empty() ? it->second : "device:" + std::to_string(slot);
}

void CallRecorder::OnEvent(const kst_event& ev) {
  const std::string box = BoxOf(ev.device, ev.code == KST_EV_DEVICE_CONNECT);
  Handle(tracker_.OnEvent(calls::LineEventFrom(ev, box), NowMs()));
  if (ev.code == KST_EV_DEVICE_DISCONNECT) boxes_.erase(ev.device);
}

void CallRecorder::OnIdle() {
  const int64_t now = NowMs();
  if (auto deadline = tracker_.NextDeadline(); deadline && *deadline <= now)
    Handle(tracker_.OnTick(now));
  if (log_ && log_->PendingCount() > 0) log_->RetryPending();
}

void CallRecorder::Finish() {
  const int64_t now = NowMs();
  Handle(tracker_.OnTick(now));
  Handle(tracker_.EndAll(now));
  if (log_ && !log_->RetryPending()) {
    logging::Writef(logging::Level::Error, "%zu call updates could not be stored in %s",
                 log_->PendingCount(), log_->Path().c_str());
    unstored_ = true;
  }
}

void CallRecorder::Handle(const std::vector<calls::Call>& updates) {
  for (calls::Call call : updates) {
    // Keyed as the log keys it (in the default plan without a log), so that
    // what is shown names and keys the caller as the log will.
    call.partyKey = log_ ? calls::PartyKeyOf(call, log_->Parties()) : calls::PartyKeyOf(call, Parties());
    if (log_) log_->Store(call);
    if (!show_) continue;
    std::string line;
    if (json_) {
      nlohmann::json json = calls::ToJson(call);
      if (names_) json["contact"] = names_->Json(call);
      line = calls::DumpJson(json);
    } else {
      const auto contact = names_ ? names_->For(call) : std::nullopt;
      line = CallLine(call, contact ? contact->name : "");
    }
    std::printf("%s\n", line.c_str());
  }
  if (show_ && !updates.empty()) std::fflush(stdout);
}

int RunEventLoopWithCalls(EventLoopOptions options, bool showCalls,
                          const std::optional<std::string>& dbPath) {
  std::unique_ptr<CallRecorder> recorder;
  if (showCalls || dbPath) {
    try {
      recorder = std::make_unique<CallRecorder>(dbPath, showCalls, options.json);
    } catch (const calls::CallLogError& error) {
      logging::Error(error.what());
      return kExitFailed;
    }
  }
  // The phone book lives in the call log; without one there are no names.
  const std::string bookPath = dbPath.value_or(calls::CallLog::DefaultPath());
  std::error_code missing;
  std::unique_ptr<contacts::LiveCallerNames> names;
  if (std::filesystem::exists(bookPath, missing))
    names = std::make_unique<contacts::LiveCallerNames>(
        bookPath, [](const std::string& warning) { logging::Warning(calls::TerminalText(warning)); });
  if (names) {
    options.contactName = [&names](const std::string& number) {
      const auto contact = names->ForNumber(number);
      return contact ? contact->name : std::string();
    };
    if (recorder) recorder->NameCallsBy(names.get());
  }
  if (!recorder) return RunEventLoop(options);
  if (dbPath) logging::Writef(logging::Level::Info, "recording calls in %s", dbPath->c_str());
  options.showEvents = !showCalls;
  options.observe = [&recorder](const kst_event* ev) {
    if (ev)
      recorder->OnEvent(*ev);
    else
      recorder->OnIdle();
  };
  const int status = RunEventLoop(options);
  recorder->Finish();
  return status != kExitOk ? status : (recorder->Status() ? kExitFailed : kExitOk);
}

}  // namespace kestrune::cli
