// SPDX-License-Identifier: Apache-2.0
#include "calls/CallRollupSchema.h"

#include "numbers/PartyKey.h"

namespace kestrune::calls {
namespace {

// Each call counts once, in its latest state, under the slot of its start, its
// box and its line: call_rollup holds the sums statistics report, and
// caller_totals the incoming calls of each number over the whole log, an upper
// bound on any range's count that lets the top callers be found without
// reading every call. A row is the call's share of each sum times a sign: +1
// as it comes in, -1 as it goes (replaced by a newer update, pruned).
std::string Slot(const std::string& r) {
  const std::string q = std::to_string(kRollupSlotMs);
  return "((" + r + ".started_at - ((" + r + ".started_at % " + q + ") + " + q + ") % " + q +
         ") / " + q + ")";
}

// The caller a row counts for, and whether it counts: from schema 8 the far
// party's key, for a key one can call back; before, the standard form or the
// number as received.
std::string CallerKey(const std::string& r, bool party) {
  if (party) return r + ".party_key";
  return "(CASE " + r + ".number_standard WHEN '' THEN " + r + ".number ELSE " + r +
         ".number_standard END)";
}

std::string Counts(const std::string& r, bool party) {
  return party ? numbers::CallableSql(r + ".party_key") : CallerKey(r, party) + " <> ''";
}

// Adds sign times the share of row r, read by source (a FROM and WHERE clause).
std::string AddShare(const std::string& r, const std::string& sign, const std::string& source) {
  const std::string s = sign + " * ";
  return "INSERT INTO call_rollup SELECT " + Slot(r) + ", " + r + ".box, " + r + ".line, " + s +
         "(" + r + ".result NOT IN ('answered', 'missed', 'outgoing', 'interrupted')), " + s + "(" +
         r + ".result = 'answered'), " + s + "(" + r + ".result = 'missed'), " + s + "(" + r +
         ".result = 'outgoing'), " + s + "(" + r + ".result = 'interrupted'), " + s + "(" + r +
         ".direction = 'in' AND " + r + ".result = 'answered'), " + s + "(" + r +
         ".direction = 'in' AND " + r + ".result = 'answered') * " + r + ".rings, " + s + "(" + r +
         ".answered_at IS NOT NULL), " + s + "(" + r + ".answered_at IS NOT NULL) * " + r +
         ".talk_seconds " + source +
         " ON CONFLICT(slot, box, line) DO UPDATE SET ringing = ringing + excluded.ringing, "
         "answered = answered + excluded.answered, missed = missed + excluded.missed, "
         "outgoing = outgoing + excluded.outgoing, "
         "interrupted = interrupted + excluded.interrupted, "
         "in_answered = in_answered + excluded.in_answered, "
         "in_answered_rings = in_answered_rings + excluded.in_answered_rings, "
         "talked = talked + excluded.talked, talk_seconds = talk_seconds + "
         "excluded.talk_seconds;\n";
}

// Adds sign times row r's incoming call to its number's total.
std::string AddCaller(const std::string& r, const std::string& sign, const std::string& source,
                      bool party) {
  return "INSERT INTO caller_totals SELECT " + CallerKey(r, party) + ", " + sign + " " + source + " AND " +
         r + ".direction = 'in' AND " + Counts(r, party) +
         " ON CONFLICT(number) DO UPDATE SET calls = calls + excluded.calls;\n";
}

// Removes the rows row r's departure left at zero, so that a pruned stretch
// of the log leaves nothing behind.
std::string DropEmpty(const std::string& r, bool party) {
  return "DELETE FROM call_rollup WHERE slot = " + Slot(r) + " AND box = " + r +
         ".box AND line = " + r +
         ".line AND ringing = 0 AND answered = 0 AND missed = 0 AND outgoing = 0 "
         "AND interrupted = 0;\n"
         "DELETE FROM caller_totals WHERE number = " +
         CallerKey(r, party) + " AND calls = 0;\n";
}

// Whether rows a and b of one call have the same share of every sum: a newer
// update that changes none (a ring more while ringing, a new name) leaves the
// rollup alone.
std::string SameShare(const std::string& a, const std::string& b) {
  const auto both = [&](const std::string& expr) {
    std::string x = expr, y = expr;
    for (size_t at; (at = x.find('@')) != std::string::npos;) x.replace(at, 1, a);
    for (size_t at; (at = y.find('@')) != std::string::npos;) y.replace(at, 1, b);
    return x + " IS " + y;
  };
  return both(Slot("@")) + " AND " + both("@.box") + " AND " + both("@.line") + " AND " +
         both("@.result") + " AND " + both("@.direction") + " AND " +
         both("(@.answered_at IS NOT NULL)") + " AND " +
         both("(@.direction = 'in' AND @.result = 'answered') * @.rings") + " AND " +
         both("(@.answered_at IS NOT NULL) * @.talk_seconds");
}

std::string SameCaller(const std::string& a, const std::string& b, bool party) {
  return a + ".direction IS " + b + ".direction AND " + CallerKey(a, party) + " IS " + CallerKey(b, party);
}

// Both shares of row r.
std::string Add(const std::string& r, const std::string& sign, const std::string& source,
                bool party) {
  return AddShare(r, sign, source) + AddCaller(r, sign, source, party);
}

std::string Tables() {
  return R"(CREATE TABLE call_rollup(
        slot INTEGER NOT NULL, box TEXT NOT NULL, line INTEGER NOT NULL,
        ringing INTEGER NOT NULL, answered INTEGER NOT NULL, missed INTEGER NOT NULL,
        outgoing INTEGER NOT NULL, interrupted INTEGER NOT NULL,
        in_answered INTEGER NOT NULL, in_answered_rings INTEGER NOT NULL,
        talked INTEGER NOT NULL, talk_seconds INTEGER NOT NULL,
        PRIMARY KEY(slot, box, line)) WITHOUT ROWID;
      CREATE TABLE caller_totals(number TEXT PRIMARY KEY NOT NULL, calls INTEGER NOT NULL)
        WITHOUT ROWID;
      CREATE INDEX caller_totals_rank ON caller_totals(calls DESC, number);
      )";
}

std::string Triggers(bool party) {
  // INSERT OR REPLACE fires no delete trigger, so the writer's insert moves
  // the call's share before it is made: the share of the row it replaces goes
  // and the new row's comes, unless the two are the same. Its rows are not
  // dropped when they reach zero there, since a newer update of a call almost
  // always adds to the same row at once.
  return R"(CREATE TRIGGER call_rollup_insert BEFORE INSERT ON calls
        WHEN NOT EXISTS (SELECT 1 FROM calls r WHERE r.id = new.id AND )" +
         SameShare("r", "new") + R"() BEGIN
      )" +
         AddShare("r", "-1", "FROM calls r WHERE r.id = new.id") +
         AddShare("new", "1", "WHERE true") + R"(END;
      CREATE TRIGGER caller_totals_insert BEFORE INSERT ON calls
        WHEN NOT EXISTS (SELECT 1 FROM calls r WHERE r.id = new.id AND )" +
         SameCaller("r", "new", party) + R"() BEGIN
      )" +
         AddCaller("r", "-1", "FROM calls r WHERE r.id = new.id", party) +
         AddCaller("new", "1", "WHERE true", party) + R"(END;
      CREATE TRIGGER call_rollup_delete AFTER DELETE ON calls BEGIN
      )" +
         Add("old", "-1", "WHERE true", party) + DropEmpty("old", party) + R"(END;
      CREATE TRIGGER call_rollup_update AFTER UPDATE ON calls
        WHEN NOT ()" +
         SameShare("old", "new") + " AND " + SameCaller("old", "new", party) + R"() BEGIN
      )" +
         Add("old", "-1", "WHERE true", party) + Add("new", "1", "WHERE true", party) + DropEmpty("old", party) +
         "END;\n";
}

std::string FillRollup() {
  return R"(INSERT INTO call_rollup SELECT )" + Slot("c") + R"(, box, line,
        sum(result NOT IN ('answered', 'missed', 'outgoing', 'interrupted')),
        sum(result = 'answered'), sum(result = 'missed'), sum(result = 'outgoing'),
        sum(result = 'interrupted'), sum(direction = 'in' AND result = 'answered'),
        sum((direction = 'in' AND result = 'answered') * rings),
        sum(answered_at IS NOT NULL), sum((answered_at IS NOT NULL) * talk_seconds)
        FROM calls c GROUP BY 1, 2, 3;
      )";
}

std::string FillCallers(bool party) {
  return "INSERT INTO caller_totals SELECT " + CallerKey("c", party) +
         ", count(*) FROM calls c WHERE direction = 'in' AND " + Counts("c", party) + " GROUP BY 1;";
}

std::string Build(bool party) {
  return party ? Triggers(party) : Tables() + Triggers(party) + FillRollup() + FillCallers(party);
}

}  // namespace

const std::string& RollupMigration() {
  static const std::string sql = Build(false);
  return sql;
}

const std::string& PartyRollupTriggers() {
  static const std::string sql = Build(true);
  return sql;
}

const std::string& PartyCallerTotals() {
  static const std::string sql = "DELETE FROM caller_totals;\n" + FillCallers(true);
  return sql;
}

}  // namespace kestrune::calls
