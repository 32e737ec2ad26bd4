# SPDX-License-Identifier: Apache-2.0
"""The HTTP API of `kestrune serve`, over real HTTP on loopback, against the
service playing scenarios on virtual boxes and writing a real SQLite log."""

import http.client
import json
import os
import signal
import socket
import stat
import subprocess
import time
import unittest
import urllib.parse

from service_support import CLI, EventStream, Service, status_of, temp_folder


def ticker_scenario(rings=150):
    """A line that rings every 200 ms, for a steady stream of events."""
    path = os.path.join(temp_folder("kestrune-ticker-"), "ticker.txt")
    with open(path, "w") as f:
        f.write("plug office usb-office-box\nwait 1500ms\n")
        for n in range(1, rings + 1):
            f.write("ring office 3 %d\nwait 200ms\n" % n)
    return path


# Line 2 of every box is Sales, but this box's own entry names its line 1;
# its lines 3 and 4 have no name.
LINE_NAMES = """
[[line]]
box = "*"
line = 2
label = "Sales 021-8888 1234"
department = "Sales"
[[line]]
box = "*"
line = 1
label = "Fax"
[[line]]
box = "usb-office-box"
line = 1
label = "Reception <b>&amp;</b>"
department = "Front desk"
"""


class FinishedScenario(unittest.TestCase):
    """Three calls played to their end: answered, missed, outgoing."""

    @classmethod
    def setUpClass(cls):
        config = os.path.join(temp_folder("kestrune-lines-"), "serve.toml")
        with open(config, "w") as f:
            f.write(LINE_NAMES)
        cls.service = Service("office.txt", args=["--config", config])
        cls.service.wait_for(
            lambda: [c for c in cls.service.calls()["calls"] if c["result"] == "outgoing" and c["ended_at"]],
            what="the outgoing call's end")
        cls.all = cls.service.calls()["calls"]

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def test_calls_are_listed_newest_first_with_their_fields(self):
        self.assertEqual([c["result"] for c in self.all], ["outgoing", "missed", "answered"])
        answered = self.all[2]
        self.assertEqual(answered["number"], "09121234567")
        self.assertEqual(answered["name"], "Sara Ahmadi")
        self.assertEqual(answered["line"], 1)
        self.assertEqual(answered["box"], "usb-office-box")
        self.assertTrue(answered["virtual"])
        self.assertIsNotNone(answered["answered_at"])
        self.assertIsNotNone(answered["ended_at"])
        self.assertEqual(self.all[0]["dialled"], "02144556677")
        self.assertEqual(self.all[0]["direction"], "out")

    def test_a_contact_filter_lists_the_calls_of_every_number_of_the_contact(self):
        body = json.dumps({"name": "Sara and the office", "numbers": [
            {"number": "0912 123 4567", "label": "mobile"}, {"number": "+98 21 4455 6677", "label": "work"}]})
        status, headers, answer = self.service.request("/api/v1/contacts", "POST",
                                                       {"Content-Type": "application/json"}, body=body.encode())
        self.assertEqual(status, 201, answer)
        contact = json.loads(answer)["id"]
        try:
            # The mobile's incoming call and the outgoing call to the office, not Reza's.
            listed = self.service.calls("?contact=%d" % contact)["calls"]
            self.assertEqual([c["result"] for c in listed], ["outgoing", "answered"])
            self.assertEqual([c["result"] for c in self.service.calls("?contact=%d&direction=out" % contact)["calls"]],
                             ["outgoing"])
            for query in ("?contact=999999", "?contact=zero"):
                status, answer = self.service.get_json("/api/v1/calls" + query)
                self.assertEqual((status, answer["code"], answer["field"]), (400, "bad_parameter", "contact"))
        finally:
            self.service.request("/api/v1/contacts/%d" % contact, "DELETE")

    def test_filters(self):
        cases = [
            ("line 1", "?line=1", ["answered"]),
            ("line 2", "?line=2", ["outgoing", "missed"]),
            ("result", "?result=missed", ["missed"]),
            ("number", "?number=09121234567", ["answered"]),
            ("box", "?box=usb-office-box", ["outgoing", "missed", "answered"]),
            ("other box", "?box=nowhere", []),
            ("since the future", "?since=2999-01-01", []),
            ("until the past", "?until=2000-01-01T00:00:00Z", []),
            ("combined", "?line=2&result=outgoing", ["outgoing"]),
            ("incoming", "?direction=in", ["missed", "answered"]),
            ("outgoing", "?direction=out&line=2", ["outgoing"]),
        ]
        for name, query, results in cases:
            with self.subTest(name):
                body = self.service.calls(query)
                self.assertEqual([c["result"] for c in body["calls"]], results)

    def test_lines_are_named_and_found_by_their_names(self):
        named = {c["result"]: (c["line_label"], c["department"]) for c in self.all}
        self.assertEqual(named, {"answered": ("Reception <b>&amp;</b>", "Front desk"),
                                 "missed": ("Sales 021-8888 1234", "Sales"),
                                 "outgoing": ("Sales 021-8888 1234", "Sales")})
        cases = [
            ("department", "?department=Sales", ["outgoing", "missed"]),
            ("a box's own label", "?line_label=Reception%20%3Cb%3E%26amp%3B%3C%2Fb%3E", ["answered"]),
            ("a label the box's own entry hides", "?line_label=Fax", []),
            ("label and department", "?line_label=Sales%20021-8888%201234&department=Sales&result=missed",
             ["missed"]),
            ("label and another department", "?line_label=Fax&department=Sales", []),
            ("no such department", "?department=Nowhere", []),
        ]
        for name, query, results in cases:
            with self.subTest(name):
                self.assertEqual([c["result"] for c in self.service.calls(query)["calls"]], results)
        self.assertEqual(self.service.calls("?unreturned=1")["unreturned"][0]["last_call"]["department"], "Sales")
        _, _, body = self.service.request("/api/v1/calls.csv?department=Front%20desk")
        header, row = body.decode().strip("\r\n").split("\r\n")
        self.assertTrue(header.endswith(",line_label,department"))
        self.assertTrue(row.endswith(",Reception <b>&amp;</b>,Front desk"), row)
        _, boxes = self.service.get_json("/api/v1/boxes")
        self.assertEqual(boxes["line_names"][0], {"box": "*", "line": 2, "label": "Sales 021-8888 1234",
                                                  "department": "Sales"})
        self.assertEqual(boxes["line_names"][1]["department"], None)

    def test_cursor_pages_through_every_call_once(self):
        seen, query = [], "?limit=1"
        for _ in range(10):
            body = self.service.calls(query)
            seen += [c["id"] for c in body["calls"]]
            if body["next_cursor"] is None:
                break
            query = "?limit=1&cursor=" + body["next_cursor"]
        self.assertEqual(seen, [c["id"] for c in self.all])

    def test_search_finds_parts_of_numbers_and_names(self):
        subprocess.run([CLI, "contacts", "add", "Reza Karimi Trading", "work:021 8888 1234",
                        "--db", self.service.db], check=True, capture_output=True)
        cases = [
            ("part of a number", "0912", ["answered"]),
            ("digits as written", "4455%206677", ["outgoing"]),
            ("the network's name, any case", "sara%20ahm", ["answered"]),
            ("a form's plus as a blank", "Sara+Ahmadi", ["answered"]),
            ("the contact's name", "trading", ["missed"]),
            ("the contact's name in capitals", "KARIMI", ["missed"]),
            ("nothing", "7777777", []),
        ]
        for name, q, results in cases:
            with self.subTest(name):
                self.assertEqual([c["result"] for c in self.service.calls("?q=" + q)["calls"]], results)
        status, body = self.service.get_json("/api/v1/calls?q=09")
        self.assertEqual(status, 400)
        self.assertIn("at least 3 digits", body["error"])

    def test_unreturned_lists_the_missed_number_not_called_back(self):
        body = self.service.calls("?unreturned=1")
        self.assertEqual([(c["number"], c["times"]) for c in body["unreturned"]], [("02188881234", 1)])
        self.assertEqual(body["unreturned"][0]["last_call"]["result"], "missed")
        for query in ("?unreturned=1&line=1", "?unreturned=yes"):
            with self.subTest(query):
                self.assertEqual(self.service.get_json("/api/v1/calls" + query)[0], 400)

    def put_note(self, call_id, body, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.service.port, timeout=10)
        try:
            connection.request("PUT", "/api/v1/calls/%s/note" % call_id, body=body,
                               headers={"Content-Type": "application/json", **(headers or {})})
            response = connection.getresponse()
            return response.status, json.loads(response.read() or b"null")
        finally:
            connection.close()

    def test_a_note_is_kept_shown_and_searched_and_foreign_writes_are_refused(self):
        missed = self.all[1]["id"]
        own = "http://127.0.0.1:%d" % self.service.port
        note = json.dumps({"note": "قرارداد — call back"})
        refused = [
            ("another origin", note, {"Origin": "http://evil.example"}, 403),
            ("a null origin", note, {"Origin": "null"}, 403),
            ("another site", note, {"Sec-Fetch-Site": "cross-site"}, 403),
            ("a sibling origin", note, {"Sec-Fetch-Site": "same-site"}, 403),
            ("a form's type", note, {"Content-Type": "application/x-www-form-urlencoded"}, 415),
            ("text", note, {"Content-Type": "text/plain"}, 415),
            ("not JSON", "note=x", {}, 400),
            ("not a string", json.dumps({"note": 5}), {}, 400),
            ("too long", json.dumps({"note": "x" * 501}), {}, 400),
            ("a control character", json.dumps({"note": "a\u001bb"}), {}, 400),
        ]
        for name, body, headers, status in refused:
            with self.subTest(name):
                self.assertEqual(self.put_note(missed, body, headers)[0], status)
        self.assertEqual(self.service.calls("?q=contract")["calls"], [])
        self.assertEqual(self.put_note("0190a0a0-0000-7000-8000-000000000009", note)[0], 404)

        status, call = self.put_note(missed, note, {"Origin": own, "Sec-Fetch-Site": "same-origin"})
        self.assertEqual(status, 200)
        self.assertEqual(call["note"], "قرارداد — call back")
        self.assertEqual(self.service.get_json("/api/v1/calls/" + missed)[1]["note"], "قرارداد — call back")
        self.assertEqual([c["id"] for c in self.service.calls("?q=" + urllib.parse.quote("قرارداد"))["calls"]],
                         [missed])
        self.assertEqual(self.put_note(missed, json.dumps({"note": ""}))[0], 200)
        self.assertEqual(self.service.calls("?q=call%20back")["calls"], [])
        status, headers, _ = self.service.request("/api/v1/calls/%s/note" % missed)
        self.assertEqual((status, headers.get("Allow")), (405, "PUT"))

    def test_one_call_by_id(self):
        call = self.all[1]
        status, body = self.service.get_json("/api/v1/calls/" + call["id"])
        self.assertEqual(status, 200)
        self.assertEqual(body, call)
        status, body = self.service.get_json("/api/v1/calls/01a2711b-ce6b-777b-9a41-000000000000")
        self.assertEqual(status, 404)
        self.assertIn("error", body)

    def test_a_calls_life_is_every_update_in_order(self):
        for call in self.all:
            with self.subTest(call["result"]):
                status, body = self.service.get_json("/api/v1/calls/%s/updates" % call["id"])
                self.assertEqual(status, 200)
                updates = body["updates"]
                self.assertEqual([u["update"] for u in updates], list(range(1, call["update"] + 1)))
                self.assertEqual([u["seq"] for u in updates], sorted(u["seq"] for u in updates))
                self.assertEqual({k: v for k, v in updates[-1].items() if k not in ("seq", "stored_at")}, call)
                self.assertTrue(all(u["stored_at"] for u in updates))
        status, body = self.service.get_json("/api/v1/calls/01a2711b-ce6b-777b-9a41-000000000000/updates")
        self.assertEqual(status, 404)
        status, _ = self.service.get_json("/api/v1/calls/nonsense/updates")
        self.assertEqual(status, 400)

    def test_csv_export_takes_the_same_filters(self):
        status, headers, body = self.service.request("/api/v1/calls.csv")
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/csv"))
        rows = body.decode().strip("\r\n").split("\r\n")
        self.assertEqual(len(rows), 4)
        self.assertIn("09121234567", rows[3])
        status, _, body = self.service.request("/api/v1/calls.csv?result=missed")
        self.assertEqual(len(body.decode().strip("\r\n").split("\r\n")), 2)

    def test_boxes_and_health(self):
        status, body = self.service.get_json("/api/v1/boxes")
        self.assertEqual(status, 200)
        [box] = body["boxes"]
        self.assertEqual(box["identity"], "usb-office-box")
        self.assertTrue(box["virtual"])
        self.assertEqual(box["lines"], 4)
        [logged] = body["logged"]
        self.assertEqual((logged["identity"], logged["device_number"], logged["virtual"]),
                         ("usb-office-box", box["device_number"], True))
        self.assertEqual(logged["last_call_at"], self.service.calls()["calls"][0]["started_at"])
        status, health = self.service.get_json("/healthz")
        self.assertEqual((status, health["status"]), (200, "ok"))
        self.assertEqual(health["log"]["pending"], 0)

    def test_page_is_served_with_a_strict_policy_and_no_cors(self):
        for path in ["/", "/app.js", "/style.css"]:
            with self.subTest(path):
                status, headers, body = self.service.request(path)
                self.assertEqual(status, 200)
                self.assertTrue(body)
                self.assertNotIn("Access-Control-Allow-Origin", headers)
        _, headers, _ = self.service.request("/", headers={"Origin": "http://evil.example"})
        self.assertIn("default-src 'none'", headers["Content-Security-Policy"])
        self.assertNotIn("Access-Control-Allow-Origin", headers)

    def test_head_has_the_length_and_no_body(self):
        status, headers, body = self.service.request("/api/v1/calls", method="HEAD")
        self.assertEqual(status, 200)
        self.assertGreater(int(headers["Content-Length"]), 0)
        self.assertEqual(body, b"")

    def test_bad_requests_get_their_error(self):
        port = self.service.port
        # Each answer ends its connection, so that reading to the end takes no
        # keep-alive wait.
        host = b"Host: 127.0.0.1:%d\r\nConnection: close\r\n" % port
        call_id = self.all[0]["id"].encode()

        def get(target, extra=b""):
            return b"GET " + target + b" HTTP/1.1\r\n" + host + extra + b"\r\n"

        cases = [
            ("unknown parameter", get(b"/api/v1/calls?color=red"), 400, "color", "bad_parameter"),
            ("limit zero", get(b"/api/v1/calls?limit=0"), 400, "limit", "bad_parameter"),
            ("limit too big", get(b"/api/v1/calls?limit=100000"), 400, "limit", "bad_parameter"),
            ("line not a number", get(b"/api/v1/calls?line=one"), 400, "line", "bad_parameter"),
            ("bad time", get(b"/api/v1/calls?since=yesterday"), 400, "since", "bad_parameter"),
            ("bad result", get(b"/api/v1/calls?result=lost"), 400, "result", "bad_parameter"),
            ("bad direction", get(b"/api/v1/calls?direction=sideways"), 400, "direction", "bad_parameter"),
            ("empty range", get(b"/api/v1/calls?since=2027-01-02&until=2027-01-02"), 400, "since", "bad_parameter"),
            ("forged cursor", get(b"/api/v1/calls?cursor=1%27%20OR%201=1"), 400, "cursor", "bad_parameter"),
            ("parameter twice", get(b"/api/v1/calls?line=1&line=2"), 400, "target", "bad_request"),
            ("bad escape", get(b"/api/v1/calls?number=%zz"), 400, "target", "bad_request"),
            ("a NUL in a search", get(b"/api/v1/calls?q=Sara%00Ahmadi"), 400, "target", "bad_request"),
            ("a line feed in a search", get(b"/api/v1/calls?q=Sara%0AAhmadi"), 400, "target", "bad_request"),
            ("a control byte in a name", get(b"/api/v1/calls?q%1B=1"), 400, "target", "bad_request"),
            ("a NUL in a contacts search", get(b"/api/v1/contacts?q=Sara%00"), 400, "target", "bad_request"),
            ("a DEL in a path", get(b"/api/v1/calls/%7F"), 400, "target", "bad_request"),
            ("dot dot", get(b"/api/v1/../../etc/passwd"), 400, "target", "bad_request"),
            ("escaped dot dot", get(b"/%2e%2e/%2e%2e/etc/passwd"), 400, "target", "bad_request"),
            ("not a call id", get(b"/api/v1/calls/..%2f..%2fx"), 400, "target", "bad_request"),
            ("call id shape", get(b"/api/v1/calls/12345"), 400, "call id", "bad_parameter"),
            ("unknown path", get(b"/api/v2/calls"), 404, "no such", "not_found"),
            ("post", b"POST /api/v1/calls HTTP/1.1\r\n" + host + b"Content-Length: 0\r\n\r\n", 405, "GET", "method_not_allowed"),
            ("stream by post", b"POST /api/v1/stream HTTP/1.1\r\n" + host + b"Content-Length: 0\r\n\r\n", 405, "GET", "method_not_allowed"),
            ("stream parameter", get(b"/api/v1/stream?x=1"), 400, "x", "bad_parameter"),
            ("oversized header", get(b"/api/v1/calls", b"X-Big: " + b"a" * 20000 + b"\r\n"), 431, "header", "headers_too_large"),
            ("oversized body", b"POST /api/v1/calls HTTP/1.1\r\n" + host + b"Content-Length: 1000000\r\n\r\n" + b"x" * 70000,
             413, "body", "too_large"),
            ("malformed", b"GARBAGE\r\n\r\n", 400, "malformed", "bad_request"),
            ("foreign host", b"GET /api/v1/calls HTTP/1.1\r\nHost: evil.example\r\n\r\n", 400, "Host", "bad_request"),
            ("no host", b"GET /api/v1/calls HTTP/1.1\r\n\r\n", 400, "Host", "bad_request"),
            ("two hosts", get(b"/api/v1/calls", host), 400, "Host", "bad_request"),
            ("two hosts, one foreign", get(b"/api/v1/calls", b"Host: evil.example\r\n"), 400, "Host", "bad_request"),
            ("cursor with a lone sign", get(b"/api/v1/calls?cursor=-/" + call_id), 400, "cursor", "bad_parameter"),
            ("csv cursor with a lone sign", get(b"/api/v1/calls.csv?cursor=-/" + call_id), 400, "cursor", "bad_parameter"),
            ("cursor time out of range", get(b"/api/v1/calls?cursor=99999999999999999999/" + call_id), 400,
             "cursor", "bad_parameter"),
        ]
        for name, request, status, word, code in cases:
            with self.subTest(name):
                answer = self.service.raw(request)
                self.assertEqual(status_of(answer), status, answer[:300])
                body = json.loads(answer.split(b"\r\n\r\n", 1)[1])
                self.assertIn(word.lower(), body["error"].lower())
                self.assertEqual(body["code"], code)
                if code == "bad_parameter" and word in ("color", "limit", "line", "since", "result", "direction", "cursor", "x"):
                    self.assertEqual(body["field"], word)
        self.assertEqual(self.service.get_json("/healthz")[0], 200)

    def test_idle_and_half_sent_connections_do_not_stop_it(self):
        idle = []
        try:
            for n in range(300):
                s = socket.create_connection(("127.0.0.1", self.service.port))
                if n % 2:
                    s.sendall(b"GET /api/v1/calls HTTP/1.1\r\nHost: 127.0")
                idle.append(s)
            body = self.service.calls()
            self.assertEqual(len(body["calls"]), 3)
            # Idle connections are closed after the request time-out.
            idle[0].settimeout(30)
            self.assertEqual(idle[0].recv(1), b"")
        finally:
            for s in idle:
                s.close()


class LiveStream(unittest.TestCase):
    """A line that rings five times a second."""

    @classmethod
    def setUpClass(cls):
        cls.scenario = ticker_scenario()
        cls.service = Service(cls.scenario)

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def test_resume_after_a_dropped_connection_misses_nothing(self):
        first = EventStream(self.service.port)
        self.assertEqual(first.status, 200)
        seen = first.events_until(lambda e: e[0] is not None and e[1] == "call")
        last_id = [e[0] for e in seen if e[0] is not None][-1]
        first.drop()
        time.sleep(1.5)  # events go on meanwhile
        second = EventStream(self.service.port, last_event_id=last_id)
        ids = []
        while len(ids) < 20:
            event_id, name, _ = second.next_event()
            if event_id is not None:
                ids.append(event_id)
        second.close()
        self.assertEqual(ids, list(range(last_id + 1, last_id + 21)))

    def test_a_client_that_never_reads_does_not_hold_up_the_others(self):
        stalled = socket.socket()
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.connect(("127.0.0.1", self.service.port))
        stalled.sendall(b"GET /api/v1/stream HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.service.port)
        try:
            # The reader gets the rings as they come, in order, while the
            # stalled client holds its stream open.
            reader = EventStream(self.service.port)
            rings = []
            while len(rings) < 3:
                event_id, name, data = reader.next_event()
                if name == "event" and data["event"] == "ring":
                    rings.append((event_id, data["ring"]))
            reader.close()
            self.assertEqual([r[0] for r in rings], sorted(r[0] for r in rings))
            self.assertEqual([r[1] for r in rings], list(range(rings[0][1], rings[0][1] + 3)))
        finally:
            stalled.close()

    def test_event_ids_grow_by_one(self):
        stream = EventStream(self.service.port)
        ids = []
        while len(ids) < 10:
            event_id, _, _ = stream.next_event()
            if event_id is not None:
                ids.append(event_id)
        stream.close()
        self.assertEqual(ids, list(range(ids[0], ids[0] + 10)))


class NamesWhileServing(unittest.TestCase):
    """A caller who rings on while another process adds them to the phone book."""

    def test_a_contact_added_while_serving_names_the_callers_next_update_everywhere(self):
        scenario = os.path.join(temp_folder("kestrune-names-"), "names.txt")
        with open(scenario, "w") as f:
            f.write('plug office usb-office-box\nwait 1500ms\nring office 1 1\n'
                    'callerid office 1 mdmf number=09121234567 name="SARA A"\n')
            for n in range(2, 80):
                f.write("wait 200ms\nring office 1 %d\n" % n)
        service = Service(scenario)
        try:
            stream = EventStream(service.port)

            def sara(event):
                return event[1] == "call" and event[2]["number"] == "09121234567"

            self.assertIsNone(stream.events_until(sara)[-1][2]["contact"])
            subprocess.run([CLI, "contacts", "add", "Sara Ahmadi", "mobile:0912 123 4567", "--db", service.db],
                           check=True, capture_output=True)
            # Frames sent before the contact came may still wait unread; one
            # soon carries the name, and every one after it does.
            stream.events_until(lambda event: sara(event) and event[2]["contact"])
            seen = stream.events_until(sara)
            stream.close()
            line = [data["call"] for _, name, data in seen if name == "line" and data["call"]]
            snapshot = EventStream(service.port)
            _, name, state = snapshot.next_event()
            snapshot.close()
            self.assertEqual(name, "snapshot")
            _, _, csv = service.request("/api/v1/calls.csv")
            header, row = csv.decode().split("\r\n")[:2]
            cases = [
                ("a call update", seen[-1][2]["contact"]),
                ("the snapshot's line", [l["call"] for l in state["lines"] if l["call"]][0]["contact"]),
            ] + [("a line's state", call["contact"]) for call in line]
            for where, contact in cases:
                with self.subTest(where):
                    self.assertEqual((contact["name"], contact["label"]), ("Sara Ahmadi", "mobile"))
            self.assertEqual(seen[-1][2]["name"], "SARA A")
            self.assertEqual(dict(zip(header.split(","), row.split(",")))["contact"], "Sara Ahmadi")
            service.wait_for_output('Sara Ahmadi  09121234567  "SARA A"')
        finally:
            service.stop()


class Restarts(unittest.TestCase):
    def test_sigterm_stores_the_open_call_and_tells_clients(self):
        service = Service("long-call.txt")
        stream = EventStream(service.port)
        stream.events_until(lambda e: e[1] == "call" and e[2]["result"] == "answered")
        service.process.send_signal(signal.SIGTERM)
        seen = stream.events_until(lambda e: e[1] == "shutdown")
        stream.close()
        ended = [e[2] for e in seen if e[1] == "call"]
        self.assertEqual(ended[-1]["result"], "interrupted")
        self.assertEqual(service.stop(), 0)
        restarted = Service(folder=service.folder, args=["--no-demo"])
        try:
            [call] = restarted.calls()["calls"]
            self.assertEqual(call["result"], "interrupted")
        finally:
            restarted.stop()

    def test_a_box_that_has_gone_stays_among_the_logs_boxes(self):
        service = Service("long-call.txt")
        service.wait_for_call("answered")
        self.assertEqual(service.stop(), 0)
        restarted = Service(folder=service.folder, args=["--no-demo"])
        try:
            status, body = restarted.get_json("/api/v1/boxes")
            self.assertEqual(status, 200)
            self.assertEqual(body["boxes"], [])
            self.assertEqual([box["identity"] for box in body["logged"]], ["usb-office-box"])
        finally:
            restarted.stop()

    def test_kill_9_mid_call_then_restart(self):
        service = Service("long-call.txt")
        stream = EventStream(service.port)
        seen = stream.events_until(lambda e: e[1] == "call" and e[2]["result"] == "answered")
        last_id = [e[0] for e in seen if e[0] is not None][-1]
        call_id = seen[-1][2]["id"]
        service.stop(signal.SIGKILL)
        stream.close()

        restarted = Service(folder=service.folder, args=["--no-demo"])
        try:
            status, call = restarted.get_json("/api/v1/calls/" + call_id)
            self.assertEqual(status, 200)
            self.assertEqual(call["result"], "interrupted")
            self.assertIsNotNone(call["ended_at"])
            # A client of the killed service resumes and learns how the call ended.
            resumed = EventStream(restarted.port, last_event_id=last_id)
            seen = resumed.events_until(
                lambda e: e[1] == "call" and e[2]["id"] == call_id and e[2]["result"] == "interrupted")
            updates = [e[2]["update"] for e in seen if e[1] == "call" and e[2]["id"] == call_id]
            self.assertEqual(updates, list(range(1, call["update"] + 1)))
            resumed.close()
        finally:
            restarted.stop()


    def test_a_client_resuming_after_a_restart_gets_every_update_it_missed_in_order(self):
        service = Service("office.txt")
        stream = EventStream(service.port)
        first_id = stream.events_until(lambda e: e[0] is not None)[-1][0]
        stream.close()
        service.wait_for(
            lambda: [c for c in service.calls()["calls"] if c["result"] == "outgoing" and c["ended_at"]],
            what="the outgoing call's end")
        calls = service.calls()["calls"]
        self.assertEqual(service.stop(), 0)

        restarted = Service(folder=service.folder, args=["--no-demo"])
        try:
            stored = []
            for call in calls:
                status, body = restarted.get_json("/api/v1/calls/%s/updates" % call["id"])
                self.assertEqual(status, 200)
                self.assertGreater(len(body["updates"]), 1)
                stored += [(u["seq"], u["id"], u["update"]) for u in body["updates"]]
            stored.sort()
            resumed = EventStream(restarted.port, last_event_id=first_id)
            seen = resumed.events_until(lambda e: e[1] == "call" and e[2].get("seq") == stored[-1][0])
            resumed.close()
            replayed = [(e[2]["seq"], e[2]["id"], e[2]["update"]) for e in seen if e[1] == "call"]
            self.assertEqual(replayed, stored)
        finally:
            restarted.stop()


class KeepingTheLog(unittest.TestCase):
    def test_a_backup_taken_while_the_service_writes_lists_every_call(self):
        service = Service(ticker_scenario(rings=60))
        try:
            service.wait_for(lambda: [c for c in service.calls()["calls"] if c["rings"] >= 3],
                             what="a call in progress")
            backup = os.path.join(service.folder, "calls-backup.db")
            made = subprocess.run([CLI, "calls", "backup", backup, "--db", service.db],
                                  capture_output=True, text=True)
            self.assertEqual(made.returncode, 0, made.stderr)
            listed = subprocess.run([CLI, "calls", "--db", backup, "--json"], capture_output=True, text=True)
            self.assertEqual(listed.returncode, 0, listed.stderr)
            [call] = [json.loads(line) for line in listed.stdout.splitlines()]
            self.assertGreaterEqual(call["rings"], 3)
            again = subprocess.run([CLI, "calls", "backup", backup, "--db", service.db],
                                   capture_output=True, text=True)
            self.assertEqual(again.returncode, 1)
            self.assertIn("exists; not overwritten", again.stderr)
            refused = subprocess.run([CLI, "calls", "restore", backup, "--db", service.db],
                                     capture_output=True, text=True)
            self.assertEqual(refused.returncode, 1)
            self.assertIn("open in another process", refused.stderr)
        finally:
            service.stop()


class Access(unittest.TestCase):
    def test_off_loopback_a_token_is_required(self):
        service = Service("office.txt", listen_host="0.0.0.0")
        try:
            output = service.output()
            token_file = os.path.join(service.folder, "api-token")
            with open(token_file) as f:
                token = f.read().strip()
            self.assertEqual(len(token), 64)
            # Its output is a file here, not a terminal: the token's place only.
            self.assertNotIn(token, output)
            self.assertIn("access token: the one kept in " + token_file, output)
            self.assertEqual(stat.S_IMODE(os.stat(token_file).st_mode), 0o600)
            cases = [
                ("no token", {}, 401),
                ("wrong token", {"Authorization": "Bearer " + "0" * 64}, 401),
                ("token as basic", {"Authorization": "Basic " + token}, 401),
                ("right token", {"Authorization": "Bearer " + token}, 200),
            ]
            for name, headers, expected in cases:
                with self.subTest(name):
                    status, response_headers, _ = service.request("/api/v1/calls", headers=headers)
                    self.assertEqual(status, expected)
                    if expected == 401:
                        self.assertEqual(response_headers.get("WWW-Authenticate"), "Bearer")
            self.assertEqual(service.request("/")[0], 200)  # the page asks for the token
            for headers, expected in [({}, 401), ({"Authorization": "Bearer " + token}, 200)]:
                stream = EventStream(service.port, headers=headers)
                self.assertEqual(stream.status, expected)
                stream.close()
        finally:
            service.stop()
        again = Service(folder=service.folder, listen_host="0.0.0.0", args=["--no-demo"])
        try:
            self.assertNotIn(token, again.output())
            self.assertEqual(again.request("/api/v1/calls", headers={"Authorization": "Bearer " + token})[0], 200)
        finally:
            again.stop()


class Configuration(unittest.TestCase):
    def test_a_bad_key_names_file_line_and_key(self):
        folder = temp_folder("kestrune-config-")
        path = os.path.join(folder, "serve.toml")
        with open(path, "w") as f:
            f.write('listen = "127.0.0.1:8047"\nrelay = ["pc"]\n')
        import subprocess
        from service_support import CLI
        run = subprocess.run([CLI, "serve", "--config", path], capture_output=True, text=True, timeout=10)
        self.assertEqual(run.returncode, 2)
        self.assertIn(path + ":2: relay: unknown key", run.stderr)

    def test_errors_show_the_files_control_characters_escaped(self):
        import subprocess
        from service_support import CLI
        cases = [
            ("key", '"evil\\u001b[2J\\u0007" = 1\n', "evil\\x1b[2J\\x07"),
            ("value", 'listen = "\\u001b]0;x\\u0007:80"\n', "\\x1b]0;x\\x07"),
            ("c1 in a value", 'listen = "\\u009b31m:80"\n', "\\u009b31m"),
        ]
        for name, text, shown in cases:
            with self.subTest(name):
                path = os.path.join(temp_folder("kestrune-config-"), "serve.toml")
                with open(path, "w") as f:
                    f.write(text)
                run = subprocess.run([CLI, "serve", "--config", path], capture_output=True, timeout=10)
                self.assertEqual(run.returncode, 2)
                self.assertIn(shown.encode(), run.stderr)
                for raw in [b"\x1b", b"\x07", b"\xc2\x9b"]:
                    self.assertNotIn(raw, run.stderr)


class CallerNames(unittest.TestCase):
    """A network that sends its names in Windows-1256, as Persian and Arabic ones do."""

    def test_names_are_read_in_the_code_page_set(self):
        folder = temp_folder("kestrune-codepage-")
        scenario = os.path.join(folder, "persian.txt")
        name = "رضا کاظم"  # its ک is 0x98, a C1 control in ISO 8859-1
        with open(scenario, "wb") as f:
            f.write(b'plug office usb-office-box\nwait 500ms\nring office 1\nwait 300ms\n'
                    b'callerid office 1 mdmf number=09121234567 name="' + name.encode("cp1256") + b'"\n')
        config = os.path.join(folder, "serve.toml")
        with open(config, "w") as f:
            f.write('code_page = "windows-1256"\n')
        service = Service(scenario, args=("--config", config))
        try:
            call = service.wait_for(lambda: next((c for c in service.calls()["calls"] if c["name"]), None),
                                    what="a call with a name")
            self.assertEqual(call["name"], name)
            service.wait_for_output('"%s"' % name)
        finally:
            service.stop()

    def test_a_code_page_it_does_not_know_is_refused(self):
        path = os.path.join(temp_folder("kestrune-config-"), "serve.toml")
        with open(path, "w") as f:
            f.write('code_page = "utf-7"\n')
        run = subprocess.run([CLI, "serve", "--config", path], capture_output=True, text=True, timeout=10)
        self.assertEqual(run.returncode, 2)
        self.assertIn(path + ":1: code_page: expected iso-8859-1 or windows-1256", run.stderr)


class Terminal(unittest.TestCase):
    def test_a_forged_caller_name_reaches_the_terminal_escaped(self):
        path = os.path.join(temp_folder("kestrune-forged-"), "forged.txt")
        with open(path, "wb") as f:
            f.write(b'plug office usb-office-box\nwait 1s\nring office 1\nwait 500ms\n'
                    b'callerid office 1 mdmf number=0912 name="Sara\xc2\x9b31m"\nwait 1s\n')
        service = Service(path)
        try:
            service.wait_for_output('\\u009b31m"')  # the box's Latin-1 0x9b: C1 control U+009B
            with open(service.out_path, "rb") as f:
                self.assertNotIn(b"\xc2\x9b", f.read())
        finally:
            service.stop()


if __name__ == "__main__":
    unittest.main()
