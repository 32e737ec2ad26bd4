// SPDX-License-Identifier: Apache-2.0
#pragma once
// The statistics rollup kept beside the calls table: the DDL of the schema
// version that adds it, and the size of its time slots.

#include <cstdint>
#include <string>

namespace kestrune::calls {

// A rollup slot is a quarter hour of UTC. Every zone's offset from UTC is a
// whole number of quarter hours, so a slot never straddles a local hour, day
// or week boundary at such an offset.
constexpr int64_t kRollupSlotMs = 15 * 60 * 1000;

// The migration that adds the rollup tables, the triggers that keep them in
// step with every write to calls in the writer's own transaction, and fills
// them from the calls already stored.
const std::string& RollupMigration();
// From schema 8, the same triggers with callers counted by their far party's
// key (callers that can be called back only), and caller_totals filled again
// from those keys. The triggers are dropped (DropRollupTriggers) while every
// key is worked out again, and caller_totals refilled after.
const std::string& PartyRollupTriggers();
const std::string& PartyCallerTotals();
inline constexpr const char* kDropRollupTriggers =
    "DROP TRIGGER IF EXISTS call_rollup_insert; DROP TRIGGER IF EXISTS caller_totals_insert; "
    "DROP TRIGGER IF EXISTS call_rollup_delete; DROP TRIGGER IF EXISTS call_rollup_update;";

}  // namespace kestrune::calls
