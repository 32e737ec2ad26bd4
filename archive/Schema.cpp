// SPDX-License-Identifier: Apache-2.0
#include "archive/Schema.h"

namespace kestrune::archive {

// Holds the database schema as a list of numbered SQL scripts, each building on the tables the
// ones before it left. PgStore::Open walks the list in order, skips every entry whose version is
// not above the highest one recorded in archive_schema, runs the rest and records each number
// after its script. All of that happens in one transaction under an advisory lock, so two archives
// starting together cannot apply the same script twice, and a failing script leaves the database
// at the version it had. A new database runs 1, 2 and 3; one at version 2 runs only 3.
const std::vector<Migration>& Migrations() {
  // The order here is the order of execution, as Open does not sort: script 2 alters tables that
  // script 1 creates. Open compares with the highest applied version only, so editing a script has
  // no effect on a database that already ran it, and a new entry needs a number above all the
  // others. Scripts run inside Open's transaction, so none may commit or use a statement
  // PostgreSQL refuses there, such as CREATE INDEX CONCURRENTLY. A required column without a
  // default is added nullable, filled, then set NOT NULL, as party_key is: an outgoing call with
  // dialled '555-0100' gets '5550100'.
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
      {2, R"sql(
-- A call belongs to the site that first published its id: keyed by site and call id,
-- the id unique across sites, so that another site's update for it is refused
-- instead of rewriting it.
ALTER TABLE calls DROP CONSTRAINT calls_pkey;
ALTER TABLE calls ADD PRIMARY KEY (site, call_id);
ALTER TABLE calls ADD CONSTRAINT calls_call_id_key UNIQUE (call_id);
ALTER TABLE call_updates DROP CONSTRAINT call_updates_pkey;
ALTER TABLE call_updates ADD PRIMARY KEY (site, call_id, update_seq);
DROP INDEX call_updates_site;

ALTER TABLE calls
  ADD COLUMN party_key text,
  ADD COLUMN party_e164 text,
  ADD COLUMN contact_name text,
  ADD COLUMN note text NOT NULL DEFAULT '',
  ADD COLUMN utc_offset_minutes integer,
  ADD COLUMN local_day date,
  ADD COLUMN returned_at timestamptz;
-- Calls archived before: their number's digits, their UTC day.
UPDATE calls SET
  party_key = regexp_replace(CASE WHEN direction = 'out' AND dialled <> '' THEN dialled ELSE number END,
                             '[^0-9]', '', 'g'),
  local_day = (started_at AT TIME ZONE 'UTC')::date,
  contact_name = (SELECT u.payload->'contact'->>'name' FROM call_updates u
                  WHERE u.site = calls.site AND u.call_id = calls.call_id AND u.update_seq = calls.update_seq);
ALTER TABLE calls ALTER COLUMN party_key SET NOT NULL, ALTER COLUMN local_day SET NOT NULL;
UPDATE calls m SET returned_at = (
  SELECT min(r.started_at) FROM calls r
  WHERE r.site = m.site AND r.party_key = m.party_key AND r.started_at > m.started_at
    AND (r.direction = 'out' OR r.result = 'answered'))
WHERE m.result = 'missed' AND m.direction = 'in' AND m.party_key <> '';

CREATE INDEX calls_site_party ON calls (site, party_key, started_at);
CREATE INDEX calls_local_day ON calls (local_day, site) INCLUDE (result);
-- A withheld or unavailable caller cannot be called back, whatever its key.
CREATE INDEX calls_unreturned ON calls (site, started_at)
  WHERE result = 'missed' AND direction = 'in' AND party_key <> '' AND absence = '' AND returned_at IS NULL;

DROP VIEW calls_per_site_day;
CREATE VIEW calls_per_site_day AS
SELECT site, local_day AS day, count(*) AS calls, count(*) FILTER (WHERE result = 'missed') AS missed
FROM calls
GROUP BY site, local_day;

DROP VIEW unreturned_missed_calls;
CREATE VIEW unreturned_missed_calls AS
SELECT site, call_id, party_key, party_e164, number, number_standard, name, contact_name, started_at
FROM calls
WHERE result = 'missed' AND direction = 'in' AND party_key <> '' AND absence = '' AND returned_at IS NULL;

COMMENT ON TABLE archive_schema IS 'The archive''s schema migrations applied, one row each.';
COMMENT ON COLUMN archive_schema.version IS 'The migration''s number.';
COMMENT ON COLUMN archive_schema.applied_at IS 'When it was applied.';

COMMENT ON TABLE sites IS 'Every site that has published a call update.';
COMMENT ON COLUMN sites.site IS 'The site''s name, the level of its topic <root>/<site>/calls.';
COMMENT ON COLUMN sites.first_seen IS 'When the archive first wrote an update of the site.';

COMMENT ON TABLE boxes IS 'Every caller-ID box seen at a site.';
COMMENT ON COLUMN boxes.site IS 'The site the box is at.';
COMMENT ON COLUMN boxes.box IS 'The box''s stable identity at its site.';
COMMENT ON COLUMN boxes.slot IS 'The box''s device number when first seen.';
COMMENT ON COLUMN boxes.virtual IS 'A virtual (demo) box, not a real one.';
COMMENT ON COLUMN boxes.first_seen IS 'When the archive first wrote a call of the box.';

COMMENT ON TABLE call_updates IS 'Every update of every call exactly once, as its site published it.';
COMMENT ON COLUMN call_updates.call_id IS 'The call''s id (a UUIDv7, time-ordered), unique across sites.';
COMMENT ON COLUMN call_updates.update_seq IS 'The update''s number: 1 for a call''s first, one more per change.';
COMMENT ON COLUMN call_updates.site IS 'The site that published the call (the first to publish its id).';
COMMENT ON COLUMN call_updates.payload IS 'The call as of this update: the call message''s JSON.';
COMMENT ON COLUMN call_updates.archived_at IS 'When the archive committed the update.';

COMMENT ON TABLE calls IS 'Each call''s latest state: its update with the highest update_seq.';
COMMENT ON COLUMN calls.call_id IS 'The call''s id (a UUIDv7, time-ordered), unique across sites.';
COMMENT ON COLUMN calls.update_seq IS 'The number of the update this row shows.';
COMMENT ON COLUMN calls.site IS 'The site the call belongs to: the first to publish its id.';
COMMENT ON COLUMN calls.box IS 'The stable identity of the box the call came through.';
COMMENT ON COLUMN calls.slot IS 'The box''s device number at the time.';
COMMENT ON COLUMN calls.line IS 'The box''s line, from 1.';
COMMENT ON COLUMN calls.direction IS 'in or out.';
COMMENT ON COLUMN calls.number IS 'The caller''s number as received (incoming calls).';
COMMENT ON COLUMN calls.number_standard IS 'That number in the site''s normalised form.';
COMMENT ON COLUMN calls.name IS 'The caller''s name as the caller ID carried it, empty for none.';
COMMENT ON COLUMN calls.absence IS 'Why there is no number: empty, private or unavailable.';
COMMENT ON COLUMN calls.result IS 'ringing, answered, missed, outgoing or interrupted.';
COMMENT ON COLUMN calls.started_at IS 'When the call began.';
COMMENT ON COLUMN calls.answered_at IS 'When it was answered; NULL if it was not.';
COMMENT ON COLUMN calls.ended_at IS 'When it ended; NULL while it goes on.';
COMMENT ON COLUMN calls.rings IS 'Rings counted.';
COMMENT ON COLUMN calls.talk_seconds IS 'Whole seconds from answer to end.';
COMMENT ON COLUMN calls.dialled IS 'The digits dialled (outgoing calls).';
COMMENT ON COLUMN calls.virtual IS 'From a virtual (demo) box.';
COMMENT ON COLUMN calls.party_key IS 'The far party''s identity (E.164 where known): a caller and the calls back to '
  'them share it. From sites that publish none, the digits of the number as received or dialled.';
COMMENT ON COLUMN calls.party_e164 IS 'The far party''s number in E.164 form; NULL where it has none or the site '
  'does not say.';
COMMENT ON COLUMN calls.contact_name IS 'The name of the site''s phone book contact for the number; NULL for none.';
COMMENT ON COLUMN calls.note IS 'The call''s note at the site, empty for none.';
COMMENT ON COLUMN calls.utc_offset_minutes IS 'The site''s offset from UTC at the call''s start, in minutes; NULL '
  'from sites that publish none (taken as UTC).';
COMMENT ON COLUMN calls.local_day IS 'The day the call began, in the site''s local time.';
COMMENT ON COLUMN calls.returned_at IS 'For a missed incoming call: when its party was next called back or '
  'answered at the site; NULL while nobody has.';

COMMENT ON VIEW calls_per_site_day IS 'Calls and missed calls per site per day, days in the site''s local time.';
COMMENT ON COLUMN calls_per_site_day.site IS 'The site.';
COMMENT ON COLUMN calls_per_site_day.day IS 'The day, in the site''s local time.';
COMMENT ON COLUMN calls_per_site_day.calls IS 'Calls that began that day.';
COMMENT ON COLUMN calls_per_site_day.missed IS 'Of them, missed.';

COMMENT ON VIEW unreturned_missed_calls IS 'Missed incoming calls with a number whose party nobody at that site '
  'has called since, and who has not called again and been answered.';
COMMENT ON COLUMN unreturned_missed_calls.site IS 'The site.';
COMMENT ON COLUMN unreturned_missed_calls.call_id IS 'The missed call.';
COMMENT ON COLUMN unreturned_missed_calls.party_key IS 'The caller''s identity.';
COMMENT ON COLUMN unreturned_missed_calls.party_e164 IS 'The caller''s number in E.164 form, where known.';
COMMENT ON COLUMN unreturned_missed_calls.number IS 'The number as received.';
COMMENT ON COLUMN unreturned_missed_calls.number_standard IS 'The number in the site''s normalised form.';
COMMENT ON COLUMN unreturned_missed_calls.name IS 'The name the caller ID carried.';
COMMENT ON COLUMN unreturned_missed_calls.contact_name IS 'The site''s phone book name for the caller.';
COMMENT ON COLUMN unreturned_missed_calls.started_at IS 'When the missed call rang.';
)sql"},
      {3, R"sql(
ALTER TABLE calls ADD COLUMN line_label text, ADD COLUMN department text;
-- Calls archived before: their names as their latest update carried them.
UPDATE calls SET
  line_label = u.payload->>'line_label', department = u.payload->>'department'
FROM call_updates u
WHERE u.site = calls.site AND u.call_id = calls.call_id AND u.update_seq = calls.update_seq
  AND (u.payload ? 'line_label' OR u.payload ? 'department');
COMMENT ON COLUMN calls.line_label IS 'The site''s label for the line the call came through; NULL for none.';
COMMENT ON COLUMN calls.department IS 'The site''s department for that line; NULL for none.';
)sql"},
  };
  // The list is built on the first call and lives until the program ends, so the reference stays
  // valid for Open's loop and nothing is copied. After the last entry, calls must have every
  // column that PgStore's insert names, among them line_label and department from script 3; a
  // further column there needs a further entry here first, or the batch's statements fail and its
  // transaction is rolled back. Rows archived earlier get only what a script fills in: script 3
  // copies the two labels from the payload of the call's latest update, and leaves both NULL where
  // that payload has neither key.
  return migrations;
}

}  // namespace kestrune::archive
