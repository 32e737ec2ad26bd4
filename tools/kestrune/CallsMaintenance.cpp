// SPDX-License-Identifier: Apache-2.0
// calls backup | restore | prune: keeping the call log.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include "calls/CallLog.h"
#include "logging/Log.h"
#include "calls/CallLogBackup.h"
#include "tools/kestrune/Arguments.h"
#include "tools/kestrune/Commands.h"
#include "tools/kestrune/ExitCodes.h"
#include "tools/kestrune/LogChoice.h"
#include "tools/kestrune/KeyingProgress.h"

namespace kestrune::cli {
namespace {

int64_t MaintenanceNowMs() { return int64_t(std::time(nullptr)) * 1000; }

int Backup(const Arguments& arguments, const std::string& db) {
  if (arguments.Words().size() != 2) throw UsageError{"calls backup takes one FILE or FOLDER/"};
  std::string target = arguments.Words()[1];
  std::error_code ec;
  if (target.ends_with('/') || std::filesystem::is_directory(target, ec)) {
    // Into a folder under the name of the time, as the service names its
    // backups, so that its keeper counts this one too.
    if (std::filesystem::is_directory(target, ec)) calls::RemoveLeftoverBackupParts(target);
    target = (std::filesystem::path(target) / calls::BackupFileName(MaintenanceNowMs())).string();
  }
  const calls::BackupResult result = calls::BackupCallLog(db, target);
  std::printf("backed up %lld calls from %s to %s (%lld bytes)\n",
              static_cast<long long>(result.calls), db.c_str(), target.c_str(),
              static_cast<long long>(result.bytes));
  return kExitOk;
}

int Restore(const Arguments& arguments, const std::string& db) {
  if (arguments.Words().size() != 2) throw UsageError{"calls restore takes one FILE"};
  const std::string& backup = arguments.Words()[1];
  const calls::RestoreResult result = calls::RestoreCallLog(backup, db);
  std::printf("restored %lld calls from %s to %s\n", static_cast<long long>(result.calls),
              backup.c_str(), db.c_str());
  if (!result.keptAs.empty()) std::printf("the log it replaced is kept as %s\n", result.keptAs.c_str());
  return kExitOk;
}

int Prune(const Arguments& arguments, const std::string& db) {
  if (arguments.Words().size() != 1) throw UsageError{"calls prune takes no FILE"};
  calls::RetentionPolicy policy;
  if (arguments.Value("retention-days"))
    policy.days = int(arguments.Number("retention-days", 1, 1000000, 0));
  if (arguments.Value("max-calls"))
    policy.maxCalls = arguments.Number("max-calls", 0, 2000000000, 0);
  if (!policy.days && !policy.maxCalls)
    throw UsageError{"calls prune: give --retention-days N and/or --max-calls N"};
  const bool dry = arguments.Flag("dry-run");
  std::unique_ptr<calls::CallLog> log =
      dry ? std::make_unique<calls::CallLog>(db, calls::CallLog::ReadOnly{})
          : std::make_unique<calls::CallLog>(db, calls::CallLogOpening{{}, std::nullopt, KeyingProgress()});
  const calls::PruneResult result = log->Prune(policy, dry, MaintenanceNowMs());
  std::printf("%s %lld calls, %lld updates and %lld unsent broker messages from %s\n",
              dry ? "would remove" : "removed", static_cast<long long>(result.calls),
              static_cast<long long>(result.updates), static_cast<long long>(result.outbox),
              db.c_str());
  if (!dry && arguments.Flag("vacuum")) log->Vacuum();
  return kExitOk;
}

// The log's plan, or the one given (which becomes the log's), and every
// call's key worked out again in it.
int Rekey(const Arguments& arguments, const std::string& db) {
  if (arguments.Words().size() != 1) throw UsageError{"calls rekey takes no FILE"};
  std::optional<numbers::NumberingPlan> plan;
  if (arguments.Value("country") || arguments.Value("area-code")) {
    numbers::NumberingPlan given = calls::CallLog(db, calls::CallLog::ReadOnly{}).Parties().Plan();
    const auto checked = [&](const char* name, auto check, std::string& into) {
      const auto value = arguments.Value(name);
      if (!value) return;
      try {
        // An empty area code takes the plan's away.
        into = value->empty() && std::string(name) == "area-code" ? "" : check(*value);
      } catch (const numbers::PlanError& bad) {
        throw UsageError{std::string("--") + name + ": " + bad.what()};
      }
    };
    checked("country", numbers::CheckedCountry, given.country);
    checked("area-code", numbers::CheckedAreaCode, given.areaCode);
    plan = given;
  }
  calls::CallLog log(db, calls::CallLogOpening{{}, plan, KeyingProgress()});
  log.Rekey();
  const numbers::NumberingPlan& keyed = log.Parties().Plan();
  std::printf("keyed the calls of %s in country %s, %s\n", db.c_str(), keyed.country.c_str(),
              keyed.areaCode.empty() ? "no area code" : ("area code " + keyed.areaCode).c_str());
  return kExitOk;
}

}  // namespace

int CallsMaintenance(const Args& args) {
  Arguments arguments(args, {"db", "retention-days", "max-calls", "country", "area-code"});
  const std::string action = arguments.Words().at(0);
  if (action == "prune")
    arguments.Allow({"db", "retention-days", "max-calls", "dry-run", "vacuum"});
  else if (action == "rekey")
    arguments.Allow({"db", "country", "area-code"});
  else
    arguments.Allow({"db"});
  // A backup reads the log, so it may be the service's; restore and prune
  // write only the one named or the user's own.
  const std::string db = action == "backup" ? CallLogToRead(arguments.Value("db"))
                                            : arguments.Value("db").value_or(calls::CallLog::DefaultPath());
  try {
    if (action == "backup") return Backup(arguments, db);
    if (action == "restore") return Restore(arguments, db);
    if (action == "rekey") return Rekey(arguments, db);
    return Prune(arguments, db);
  } catch (const calls::CallLogError& error) {
    logging::Error(error.what());
    return kExitFailed;
  }
}

}  // namespace kestrune::cli
