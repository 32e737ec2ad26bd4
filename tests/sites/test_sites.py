# SPDX-License-Identifier: Apache-2.0
"""Many sites, one archive: N `kestrune serve` sites publish their calls to one
mosquitto broker, two `kestrune archive` processes share the subscription and write
into one PostgreSQL server. Mid-run one archive is killed with SIGKILL (and started
again under its client id), PostgreSQL stops for a few seconds and the broker for
ten (the sites come back only after the archives, see Gate). At the end PostgreSQL holds every update of every site exactly once, and each
call's latest state equals the site's own log."""

import collections
import json
import os
import re
import signal
import time
import unittest

from sites_support import (README_QUERIES, Archive, Broker, Certificates, Gate, LockHolder, Postgres, Site, fill_calls,
                           free_port, parse_metrics, plan_nodes, temp_folder, wait_until)

SITES = int(os.environ.get("KESTRUNE_SITES", "20"))
CALLS = 12  # per site; about 25 s of scenario
GUARD = os.environ.get("KESTRUNE_LOAD_GUARD", "kestrune-sites")
PASSWORD = "never-in-the-logs-7c1e"
NAME = "tab\there, back\\slash \\N,\nnew line\r, \u0645\u0631\u06cc\u0645"

# The fields of a call in both the site's log and the archive.
FIELDS = ["id", "box", "slot", "line", "direction", "number", "number_standard", "name", "absence",
          "checksum", "caller_date", "waiting", "virtual", "started_at", "answered_at", "ended_at",
          "rings", "result", "talk_seconds", "dialled", "update"]

# A call update as a site publishes it.
CALL = {"id": "0190f5a0-0000-7000-8000-000000000001", "box": "b", "slot": 1, "line": 1, "direction": "in",
        "number": "1", "number_standard": "1", "name": "", "absence": "", "checksum": "valid", "caller_date": "",
        "waiting": False, "virtual": True, "started_at": "2026-12-14T05:00:00.000Z", "answered_at": None,
        "ended_at": None, "rings": 1, "result": "ringing", "talk_seconds": 0, "dialled": "", "update": 1}


class ManySitesTest(unittest.TestCase):
    def setUp(self):
        # Cleanups run also when setUp fails half-way, last registered first.
        self.folder, cleanup = temp_folder()
        self.addCleanup(cleanup)
        self.processes = []
        self.pg = Postgres(os.path.join(self.folder, "pg"))
        self.addCleanup(self.pg.stop)
        self.broker = Broker(self.folder)
        self.dsn_file = os.path.join(self.folder, "dsn")
        with open(self.dsn_file, "w") as f:
            f.write(self.pg.dsn(password=PASSWORD) + "\n")

    def tearDown(self):
        for process in self.processes:
            process.stop(signal.SIGKILL)
        self.broker.process.kill()
        self.broker.process.wait()

    def archive(self, name, metrics="127.0.0.1", token_file=None):
        archive = Archive(self.folder, name, self.broker.url(), self.dsn_file, "%s:%d" % (metrics, free_port()),
                          token_file)
        self.processes.append(archive)
        return archive

    def refusals(self, archives):
        """Messages refused, by reason, summed over the archives' /metrics."""
        totals = {}
        for archive in archives:
            for (name, labels), value in archive.metrics().items():
                if name == "kestrune_archive_refused_total":
                    totals[labels] = totals.get(labels, 0) + value
        return totals

    def test_every_update_of_every_site_lands_once(self):
        first, second = self.archive("archive-1"), self.archive("archive-2")
        wait_until(lambda: "connected to" in first.output() and "connected to" in second.output(), 20,
                   "both archives connected")
        # Messages that are not call updates of a site: refused, never written.
        for payload in ["not json", json.dumps(dict(CALL, schema=2)), json.dumps(dict(CALL, id="not-a-uuid")),
                        json.dumps(dict(CALL, name="a\u0000b")), json.dumps(dict(CALL, name="x" * 100000)),
                        json.dumps(dict(CALL, update=0)),
                        # jsonb takes no NUL, in a key either: the batch would fail on every try.
                        json.dumps(dict(CALL, contact={"na\u0000me": "Sara"}))]:
            self.broker.publish("kestrune/intruder/calls", payload)
        wait_until(lambda: sum(self.refusals((first, second)).values()) >= 7, 20, "every refusal counted")
        self.assertEqual(self.refusals((first, second)), {'reason="not_calls_topic"': 0, 'reason="not_update"': 5,
                                                          'reason="oversized"': 1, 'reason="future_schema"': 1,
                                                          'reason="foreign_call"': 0})
        # On loopback no token is asked, but only this server's own names are served.
        self.assertEqual(first.scrape({"Host": "elsewhere.example:%d" % first.metrics_port})[0], 400)

        gate = Gate(self.broker.port)
        sites = [Site(self.folder, "site-%02d" % i, gate.url(), CALLS, "%s-site-%d" % (GUARD, i))
                 for i in range(SITES)]
        self.processes += sites
        time.sleep(4)
        first.stop(signal.SIGKILL)  # mid-flow: what it held unacknowledged comes back to it
        time.sleep(1)
        first.start()
        time.sleep(1)
        self.pg.stop()  # writes fail; nothing is acknowledged meanwhile
        time.sleep(3)
        self.pg.start()
        time.sleep(1)
        self.broker.stop()  # sites keep their outboxes, archives reconnect
        gate.open = False
        time.sleep(10)
        connects = [archive.output().count("connected to") for archive in (first, second)]
        self.broker.start()
        wait_until(lambda: all(a.output().count("connected to") > c for a, c in zip((first, second), connects)),
                   20, "both archives subscribed again")
        gate.open = True

        expected = {}

        def sites_done():
            expected.clear()
            for site in sites:
                calls = site.calls()
                if len(calls) < CALLS or any(call["ended_at"] is None for call in calls.values()):
                    return False
                expected[site.name] = calls
            return True

        wait_until(sites_done, 90, "every site's calls ended")
        total = sum(call["update"] for calls in expected.values() for call in calls.values())

        def archived():
            return self.pg.updates_archived() >= total

        try:
            wait_until(archived, 90, "every update in PostgreSQL")
        except AssertionError:
            count = self.pg.updates_archived()
            raise AssertionError("%d of %d updates archived\n%s\n%s" % (count, total, first.output()[-3000:],
                                                                         second.output()[-3000:]))
        # Anything beyond the expected would be in by now: every site's messages are
        # with the broker, and neither archive holds one unwritten.
        wait_until(lambda: all(site.outbox_depth() == 0 for site in sites) and all(
            archive.metrics()[("kestrune_archive_unacknowledged_messages", "")] == 0 for archive in (first, second)),
                   30, "every outbox empty and nothing held")

        rows = self.pg.query("SELECT site, call_id, count(*), min(update_seq), max(update_seq), "
                             "count(DISTINCT update_seq) FROM call_updates GROUP BY site, call_id")
        by_call = {row[1]: row for row in rows}
        self.assertEqual(total, sum(int(row[2]) for row in rows))
        for site_name, calls in expected.items():
            for call_id, call in calls.items():
                site, _, count, low, high, distinct = by_call[call_id]
                self.assertEqual((site, int(count), int(low), int(high), int(distinct)),
                                 (site_name, call["update"], 1, call["update"], call["update"]), call_id)
        archived_calls = {row[0]: json.loads(row[1]) for row in self.pg.query(
            "SELECT u.call_id, u.payload FROM calls c JOIN call_updates u "
            "ON u.call_id = c.call_id AND u.update_seq = c.update_seq")}
        self.assertEqual(len(archived_calls), sum(len(calls) for calls in expected.values()))
        for calls in expected.values():
            for call_id, call in calls.items():
                self.assertEqual({k: archived_calls[call_id][k] for k in FIELDS}, {k: call[k] for k in FIELDS})

        per_day = self.pg.query("SELECT site, sum(calls), sum(missed) FROM calls_per_site_day GROUP BY site")
        for site, count, missed in per_day:
            self.assertEqual(int(count), len(expected[site]))
            self.assertEqual(int(missed), sum(c["result"] == "missed" for c in expected[site].values()))
        self.assertEqual(self.pg.query("SELECT count(*) FROM sites WHERE site = 'intruder'"), [["0"]])

        figures = []
        for archive in (first, second):
            status, body = archive.scrape()
            self.assertNotIn(PASSWORD, body)
            figures.append(parse_metrics(body))
        for m in figures:
            self.assertEqual(m[("kestrune_archive_broker_connected", "")], 1)
            self.assertEqual(m[("kestrune_archive_unacknowledged_messages", "")], 0)
            self.assertEqual(m[("kestrune_archive_batch_commit_seconds_count", "")],
                             m[("kestrune_archive_batches_total", "")])
        # The second archive ran throughout; the first counts from its restart.
        self.assertGreater(figures[1][("kestrune_archive_updates_written_total", "")], 0)
        self.assertGreaterEqual(sum(m[("kestrune_archive_postgres_errors_total", "")] for m in figures), 1)

        logs = first.output() + second.output()
        self.assertIn("refused a message", logs)
        self.assertIn("PostgreSQL", logs)
        self.assertNotIn(PASSWORD, logs)

    def test_what_was_received_but_not_committed_survives_a_kill(self):
        # PostgreSQL down: the archive receives the updates but cannot commit them, so
        # it must not have acknowledged them when it is killed.
        self.pg.stop()
        # Off loopback, /metrics asks for the bearer token kept in the token file.
        token_file = os.path.join(self.folder, "metrics-token")
        archive = self.archive("archive-1", metrics="0.0.0.0", token_file=token_file)
        wait_until(lambda: "connected to" in archive.output(), 20, "the archive connected")
        # Each call's second update first, then its first, then the second again; the
        # names hold what a COPY row must escape.
        updates = [dict(CALL, id="0190f5a0-0000-7000-8000-%012d" % i, update=u, rings=u, name=NAME)
                   for i in range(5) for u in (2, 1, 2)]
        for update in updates:
            self.broker.publish("kestrune/held/calls", json.dumps(update))
        wait_until(lambda: "holding %d messages" % len(updates) in archive.output(), 30,
                   "the archive holding every update")
        with open(token_file) as f:
            bearer = {"Authorization": "Bearer " + f.read().strip()}
        self.assertEqual(archive.scrape()[0], 401)
        self.assertEqual(archive.scrape({"Authorization": "Bearer " + "0" * 64})[0], 401)
        status, body = archive.scrape(bearer)
        self.assertEqual(status, 200)
        held = parse_metrics(body)
        self.assertEqual(held[("kestrune_archive_unacknowledged_messages", "")], len(updates))
        self.assertGreater(held[("kestrune_archive_oldest_unacknowledged_seconds", "")], 0)
        self.assertGreaterEqual(held[("kestrune_archive_postgres_errors_total", "")], 1)
        self.assertEqual(held[("kestrune_archive_updates_written_total", "")], 0)
        archive.stop(signal.SIGKILL)
        self.pg.start()
        archive.start()
        wait_until(lambda: self.pg.updates_archived() == 10, 30,
                   "the held updates in PostgreSQL")
        # Every message the broker sent again written (repeats included) and acknowledged:
        # nothing more is on its way.
        wait_until(lambda: (lambda m: m[("kestrune_archive_updates_written_total", "")] == len(updates) and
                            m[("kestrune_archive_unacknowledged_messages", "")] == 0)(
                                parse_metrics(archive.scrape(bearer)[1])), 30, "every message sent again handled")
        self.assertEqual(self.pg.query("SELECT count(*) FROM call_updates"), [["10"]])
        self.assertEqual(self.pg.query("SELECT count(*), min(update_seq), min(rings) FROM calls"), [["5", "2", "2"]])
        name_hex = NAME.encode().hex()
        self.assertEqual(self.pg.query("SELECT DISTINCT encode(convert_to(c.name, 'UTF8'), 'hex'), "
                                       "encode(convert_to(u.payload->>'name', 'UTF8'), 'hex') "
                                       "FROM calls c JOIN call_updates u USING (call_id)"), [[name_hex, name_hex]])

    def test_a_call_belongs_to_its_site_and_the_readme_queries_use_indexes(self):
        archive = self.archive("archive-1")
        wait_until(lambda: "connected to" in archive.output(), 20, "the archive connected")

        def call(n, site, at, **fields):
            ended = dict(ended_at=at, result="missed", rings=2)
            message = dict(CALL, id="0190f5a0-0000-7000-8000-%012d" % n, started_at=at, update=2, **ended)
            message.update(fields)
            return site, message

        tehran = dict(utc_offset_minutes=210)
        sara = {"id": 1, "name": "Sara Ahmadi", "label": "work"}
        messages = [
            # A caller whose ID came as 0098..., called back by dialling 0...: one party.
            call(1, "tehran", "2027-01-03T21:00:00.000Z", number="00982133445566", party_key="+982133445566",
                 party_e164="+982133445566", contact=sara, **tehran),
            call(2, "tehran", "2027-01-03T21:10:00.000Z", direction="out", number="", dialled="02133445566",
                 result="outgoing", party_key="+982133445566", **tehran),
            # Missed and not returned at its site; answered at another site's.
            call(3, "tehran", "2027-01-03T21:20:00.000Z", number="09121112222", party_key="+989121112222",
                 contact=dict(sara, name="Reza Karimi"), note="about the invoice", **tehran),
            call(4, "mashhad", "2027-01-03T21:30:00.000Z", number="09121112222", party_key="+989121112222",
                 result="answered", answered_at="2027-01-03T21:30:05.000Z", **tehran),
            # Called back before the missed call reached the archive.
            call(5, "tehran", "2027-01-03T22:00:00.000Z", direction="out", number="", dialled="09127778888",
                 result="outgoing", party_key="+989127778888", **tehran),
            call(6, "tehran", "2027-01-03T21:40:00.000Z", number="09127778888", party_key="+989127778888", **tehran),
            # An older site: no party_key, no offset; the number's digits meet the digits dialled.
            call(7, "old", "2026-12-14T05:00:00.000Z", number="0912 333 4444"),
            call(8, "old", "2026-12-14T06:00:00.000Z", direction="out", number="", dialled="09123334444",
                 result="outgoing"),
            call(9, "old", "2026-12-14T07:00:00.000Z", number="09125556666"),
            # A withheld caller has an identity but cannot be called back.
            call(10, "tehran", "2027-01-03T22:10:00.000Z", number="", absence="private", party_key="private",
                 **tehran),
        ]
        for site, message in messages:
            self.broker.publish("kestrune/%s/calls" % site, json.dumps(message))
        wait_until(lambda: self.pg.updates_archived() == len(messages), 30, "every call archived")
        # Another site's update of tehran's call 3, with a higher update number.
        forged = dict(messages[2][1], update=9, name="forged", number="0000", result="answered")
        self.broker.publish("kestrune/intruder/calls", json.dumps(forged))
        wait_until(lambda: self.refusals([archive]).get('reason="foreign_call"') == 1, 20, "the foreign call counted")

        self.assertEqual(self.pg.query("SELECT site, update_seq, name, number FROM calls WHERE call_id = '%s'"
                                       % forged["id"]), [["tehran", "2", "", "09121112222"]])
        self.assertEqual(self.pg.query("SELECT count(*) FROM call_updates WHERE site = 'intruder'"), [["0"]])
        self.assertEqual(self.pg.query("SELECT site, call_id, contact_name FROM unreturned_missed_calls "
                                       "ORDER BY site, call_id"),
                         [["old", messages[8][1]["id"], ""], ["tehran", messages[2][1]["id"], "Reza Karimi"]])
        self.assertEqual(self.pg.query("SELECT note, party_e164, utc_offset_minutes FROM calls WHERE call_id IN "
                                       "('%s', '%s') ORDER BY call_id" % (messages[0][1]["id"], messages[2][1]["id"])),
                         [["", "+982133445566", "210"], ["about the invoice", "", "210"]])
        # Tehran's calls from 21:00 UTC fall on its next day; the old site's on UTC days.
        self.assertEqual(self.pg.query("SELECT site, day, calls, missed FROM calls_per_site_day ORDER BY site"),
                         [["mashhad", "2027-01-04", "1", "0"], ["old", "2026-12-14", "3", "2"],
                          ["tehran", "2027-01-04", "6", "4"]])
        # Every table and view, and each of their columns, says what it holds.
        self.assertEqual(self.pg.query(
            "SELECT c.relname, coalesce(a.attname, '') FROM pg_class c "
            "JOIN pg_namespace n ON n.oid = c.relnamespace AND n.nspname = 'public' "
            "LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
            "WHERE c.relkind IN ('r', 'v') AND (obj_description(c.oid, 'pg_class') IS NULL "
            "OR col_description(c.oid, a.attnum) IS NULL)"), [])

        # 100 000 calls more: each README query is served by an index, never by reading every call.
        fill_calls(self.pg, 100000)
        for what, sql in README_QUERIES.items():
            plan = json.loads("".join(row[0] for row in self.pg.query("EXPLAIN (FORMAT JSON) " + sql)))[0]["Plan"]
            nodes = list(plan_nodes(plan))
            self.assertFalse([n for n in nodes if n["Node Type"] == "Seq Scan" and n.get("Relation Name") == "calls"],
                             "%s: %s" % (what, json.dumps(plan)))
            self.assertTrue([n for n in nodes if "Index" in n["Node Type"]], "%s: %s" % (what, json.dumps(plan)))
            self.assertTrue(self.pg.query(sql), what)

    def test_an_archive_of_the_first_schema_is_brought_up_to_date(self):
        # The first schema as an older archive left it, with calls in it.
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "archive", "Schema.cpp")) as f:
            first = re.search(r'\{1, R"sql\((.*?)\)sql"\}', f.read(), re.S).group(1)
        self.pg.query("CREATE TABLE archive_schema (version integer PRIMARY KEY, "
                      "applied_at timestamptz NOT NULL DEFAULT now()); INSERT INTO archive_schema VALUES (1);" + first)
        rows = [(1, "in", "missed", "0912 111 2222", "", "2027-01-03T21:00:00Z", {"name": "Sara Ahmadi"}),
                (2, "out", "outgoing", "", "09121112222", "2027-01-03T21:10:00Z", None),
                (3, "in", "missed", "09123334444", "", "2027-01-03T21:20:00Z", {"name": "Reza Karimi"})]
        self.pg.query("INSERT INTO sites (site) VALUES ('office')")
        for n, direction, result, number, dialled, at, contact in rows:
            call_id = "0190f5a0-0000-7000-8000-%012d" % (300 + n)
            payload = json.dumps(dict(CALL, id=call_id, direction=direction, result=result, number=number,
                                      dialled=dialled, started_at=at, contact=contact,
                                      **({"line_label": "Sales 021-8888 1234", "department": None} if n == 1 else {})))
            self.pg.query("INSERT INTO calls VALUES ('%s', 1, 'office', 'b', 1, 1, '%s', '%s', '', '', '', '%s', "
                          "'%s', NULL, '%s', 1, 0, '%s', false); INSERT INTO call_updates VALUES "
                          "('%s', 1, 'office', '%s')" % (call_id, direction, number, result, at, at, dialled,
                                                           call_id, payload.replace("'", "''")))
        archive = self.archive("archive-1")
        wait_until(lambda: self.pg.query("SELECT max(version) FROM archive_schema") == [["3"]], 20,
                   "the migration applied")
        self.assertEqual(self.pg.query("SELECT call_id, party_key, local_day, contact_name, returned_at IS NOT NULL "
                                       "FROM calls ORDER BY call_id"),
                         [["0190f5a0-0000-7000-8000-000000000301", "09121112222", "2027-01-03", "Sara Ahmadi", "t"],
                          ["0190f5a0-0000-7000-8000-000000000302", "09121112222", "2027-01-03", "", "f"],
                          ["0190f5a0-0000-7000-8000-000000000303", "09123334444", "2027-01-03", "Reza Karimi", "f"]])
        self.assertEqual(self.pg.query("SELECT line_label, department IS NULL FROM calls ORDER BY call_id"),
                         [["Sales 021-8888 1234", "t"], ["", "t"], ["", "t"]])
        self.assertEqual(self.pg.query("SELECT call_id FROM unreturned_missed_calls"),
                         [["0190f5a0-0000-7000-8000-000000000303"]])
        # And it goes on archiving: a site's update of one of those calls lands over it.
        self.broker.publish("kestrune/office/calls", json.dumps(dict(
            CALL, id="0190f5a0-0000-7000-8000-000000000303", update=2, number="09123334444", result="missed",
            ended_at="2027-01-03T21:21:00.000Z", started_at="2027-01-03T21:20:00.000Z")))
        wait_until(lambda: self.pg.query("SELECT update_seq FROM calls WHERE call_id = "
                                         "'0190f5a0-0000-7000-8000-000000000303'") == [["2"]], 20, "the new update")
        self.assertIn("connected to", archive.output())

    def test_nothing_is_acknowledged_before_its_commit(self):
        # PostgreSQL up, but the archive's batch waits for a lock: received, being
        # written, not committed. Killed then (its transaction with it), the archive
        # must get every one of those updates from the broker again.
        archive = self.archive("archive-1")
        wait_until(lambda: "connected to" in archive.output() and self.pg.updates_archived() == 0, 20,
                   "the archive connected, its tables made")
        lock = LockHolder(self.pg, "calls")
        self.addCleanup(lambda: lock.process.poll() is not None or lock.release())
        updates = [dict(CALL, id="0190f5a0-0000-7000-8000-%012d" % (100 + i)) for i in range(5)]
        for update in updates:
            self.broker.publish("kestrune/locked/calls", json.dumps(update))
        wait_until(lambda: lock.waiting() and archive.metrics()[("kestrune_archive_unacknowledged_messages", "")]
                   == len(updates), 20, "every update held, a batch waiting for the lock")
        archive.stop(signal.SIGKILL)
        # As when the archive's machine fails: its transaction goes too.
        self.pg.query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE wait_event_type = 'Lock'")
        lock.release()
        self.assertEqual(self.pg.updates_archived(), 0)
        archive.start()
        wait_until(lambda: self.pg.updates_archived() == len(updates), 30, "every held update, sent again")

    def test_held_messages_are_acknowledged_on_their_own_connection_only(self):
        # The connection to the broker fails while PostgreSQL is down: the broker sends
        # the unacknowledged messages again on the next connection, under the same
        # packet ids, and only those copies may be acknowledged there, each once.
        folder = os.path.join(self.folder, "gated")
        os.mkdir(folder)
        broker = Broker(folder, log_packets=True)
        self.addCleanup(broker.process.kill)
        gate = Gate(broker.port)
        self.addCleanup(gate.close)
        self.pg.stop()
        archive = Archive(folder, "archive-gated", gate.url(), self.dsn_file, "127.0.0.1:%d" % free_port())
        self.processes.append(archive)
        wait_until(lambda: "connected to" in archive.output(), 20, "the archive connected")
        updates = [dict(CALL, id="0190f5a0-0000-7000-8000-%012d" % (200 + i)) for i in range(5)]
        for update in updates:
            broker.publish("kestrune/gated/calls", json.dumps(update))
        wait_until(lambda: "holding %d messages" % len(updates) in archive.output(), 30, "every update held")
        gate.drop()
        wait_until(lambda: archive.output().count("connected to") >= 2, 20, "the archive connected again")
        wait_until(lambda: archive.metrics()[("kestrune_archive_unacknowledged_messages", "")] >= len(updates), 20,
                   "the updates sent again")
        self.assertEqual(archive.metrics()[("kestrune_archive_unacknowledged_messages", "")], len(updates))
        self.pg.start()
        wait_until(lambda: self.pg.updates_archived() == len(updates), 30, "the updates in PostgreSQL")

        def connections():
            """(packet ids sent, packet ids acknowledged) per connection of the archive."""
            found = []
            for line in broker.log().splitlines():
                if re.search(r"New client connected from .* as archive-gated ", line):
                    found.append(([], []))
                elif found and (sent := re.search(r"Sending PUBLISH to archive-gated \(d\d, q1, r\d, m(\d+),", line)):
                    found[-1][0].append(int(sent.group(1)))
                elif found and (acked := re.search(r"Received PUBACK from archive-gated \(Mid: (\d+)", line)):
                    found[-1][1].append(int(acked.group(1)))
            return found

        wait_until(lambda: len(connections()) >= 2 and len(connections()[-1][1]) >= len(updates), 20,
                   "the acknowledgements in the broker's log")
        for sent, acked in connections():
            self.assertFalse(collections.Counter(acked) - collections.Counter(sent), (sent, acked))
        self.assertEqual(sorted(connections()[-1][1]), sorted(connections()[-1][0]))

    def test_the_archive_reaches_an_mqtts_broker_whose_certificate_its_ca_signed(self):
        folder = os.path.join(self.folder, "tls")
        os.mkdir(folder)
        certificates, stranger = Certificates(folder), Certificates(folder, "other-ca")
        broker = Broker(folder, certificates)
        self.addCleanup(broker.process.kill)
        url = "mqtts://localhost:%d" % broker.tls_port
        trusting = Archive(folder, "trusting", url, self.dsn_file, ca_file=certificates.ca)
        doubting = Archive(folder, "doubting", url, self.dsn_file, ca_file=stranger.ca)
        self.processes += [trusting, doubting]
        wait_until(lambda: "connected to" in trusting.output(), 20, "the archive connected over TLS")
        wait_until(lambda: "cannot reach the broker" in doubting.output(), 20, "the other CA refused")
        self.assertIn("the TLS handshake failed", doubting.output())
        self.assertNotIn("connected to", doubting.output())
        broker.publish("kestrune/tls/calls", json.dumps(CALL))
        wait_until(lambda: self.pg.updates_archived() == 1, 20, "the update in PostgreSQL over TLS")


if __name__ == "__main__":
    unittest.main()
