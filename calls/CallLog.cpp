// SPDX-License-Identifier: Apache-2.0
#include "calls/CallLog.h"

#include <chrono>
#include <cstdlib>

#include "calls/CallLogImpl.h"

namespace kestrune::calls {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool IsStorageFault(int code) {
  return code == SQLITE_FULL || code == SQLITE_IOERR || code == SQLITE_BUSY ||
         code == SQLITE_LOCKED || code == SQLITE_CANTOPEN || code == SQLITE_READONLY;
}

std::string OutageReason(int code) {
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
    return "the log is busy: another program kept its write lock too long";
  return "disk full or failing";
}

CallLog::CallLog(const std::string& path, OutboxBuilder recoveredOutbox)
    : CallLog(path, CallLogOpening{std::move(recoveredOutbox), std::nullopt, {}}) {}

CallLog::CallLog(const std::string& path, CallLogOpening opening) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->recoveredOutbox = std::move(opening.recoveredOutbox);
  impl_->requestedPlan = std::move(opening.plan);
  impl_->progress = std::move(opening.progress);
  impl_->Open();
}

CallLog::CallLog(const std::string& path, ReadOnly) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->OpenForReading();
}

CallLog::~CallLog() = default;

std::string CallLog::DefaultPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return std::string(state) + "/kestrune/calls.db";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/state/kestrune/calls.db";
}

const std::string& CallLog::Path() const { return impl_->path; }

void CallLog::SetWarningHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->warn = std::move(handler);
}

CallLog::Durability CallLog::Settings() const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->db) return {};
  static const char* const kLevels[] = {"off", "normal", "full", "extra"};
  const int64_t level = impl_->db->Int("PRAGMA synchronous");
  sqlite::Statement mode(*impl_->db, "PRAGMA journal_mode");
  Durability d;
  if (mode.Step()) d.journal = mode.Text(0);
  mode.Reset();
  d.synchronous = level >= 0 && level < 4 ? kLevels[level] : std::to_string(level);
  return d;
}

}  // namespace kestrune::calls
