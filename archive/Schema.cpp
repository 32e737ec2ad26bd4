// SPDX-License-Identifier: Apache-2.0
#include "archive/Schema.h"

namespace kestrune::archive {

// Supplies the SQL that builds the archive's database, as a list that PgStore::Open walks front to
// back. Open reads the highest version in archive_schema, skips entries at or below it, runs the
// rest and records their numbers, so entries must stand in ascending order. With 1 recorded, entry
// 1 is skipped and an entry 2 would run. Editing an applied entry leaves existing databases as
// they are; a schema change needs a new, higher number. Table and column names must match the
// INSERT statements in PgStore.cpp.
const std::vector<Migration>& Migrations() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The string_view points at a literal, which lives as long; SQL put together at run time
  // would need an owner that outlives the list. The text runs inside the transaction Open has
  // begun, so it must not hold a COMMIT, which would release the advisory lock early.
  static const std::vector<Migration> migrations = {
      {1, R"sql(
-- Every site that has sent a call update, and every box seen at a site.
CREATE TABLE sites (
  site       text PRIMARY KEY,
  first_seen timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE boxes (
  site       text NOT NULL REFERENCES sites,
  box        text NOT NULL,          -- the box's stable identity
  slot       integer NOT NULL,       -- its device number when first seen
  virtual    boolean NOT NULL,
  first_seen timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (site, box)
);

-- Every update of every call exactly once, as the site published it.
CREATE TABLE call_updates (
  call_id     uuid NOT NULL,
  update_seq  bigint NOT NULL,       -- 1 for a call's first update, one more per change
  site        text NOT NULL REFERENCES sites,
  payload     jsonb NOT NULL,        -- the call as of this update (the published JSON)
  archived_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (call_id, update_seq)
);
CREATE INDEX call_updates_site ON call_updates (site, call_id);

-- Each call's latest state: the update with the highest update_seq.
CREATE TABLE calls (
  call_id         uuid PRIMARY KEY,
  update_seq      bigint NOT NULL,
  site            text NOT NULL REFERENCES sites,
  box             text NOT NULL,
  slot            integer NOT NULL,
  line            integer NOT NULL,
  direction       text NOT NULL,     -- in | out
  number          text NOT NULL,
  number_standard text NOT NULL,
  name            text NOT NULL,
  absence         text NOT NULL,     -- '', private, unavailable
  result          text NOT NULL,     -- ringing answered missed outgoing interrupted
  started_at      timestamptz NOT NULL,
  answered_at     timestamptz,
  ended_at        timestamptz,
  rings           integer NOT NULL,
  talk_seconds    bigint NOT NULL,
  dialled         text NOT NULL,
  virtual         boolean NOT NULL
);
CREATE INDEX calls_site_started ON calls (site, started_at);
CREATE INDEX calls_site_number ON calls (site, number_standard, started_at);

-- Calls and missed calls per site per day (UTC days).
CREATE VIEW calls_per_site_day AS
SELECT site,
       (started_at AT TIME ZONE 'UTC')::date AS day,
       count(*) AS calls,
       count(*) FILTER (WHERE result = 'missed') AS missed
FROM calls
GROUP BY site, day;

-- Missed incoming calls with a number that nobody at the same site has called back
-- since (an outgoing call to it), and that have not called again and been answered.
CREATE VIEW unreturned_missed_calls AS
SELECT m.site, m.call_id, m.number, m.number_standard, m.name, m.started_at
FROM calls m
WHERE m.result = 'missed' AND m.direction = 'in' AND m.number_standard <> ''
  AND NOT EXISTS (
    SELECT 1 FROM calls later
    WHERE later.site = m.site AND later.started_at > m.started_at
      AND (later.number_standard = m.number_standard OR later.dialled = m.number)
      AND (later.direction = 'out' OR later.result = 'answered'));
)sql"},
  };
  return migrations;
}

}  // namespace kestrune::archive
