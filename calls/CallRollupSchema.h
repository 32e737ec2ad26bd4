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

}  // namespace kestrune::calls
