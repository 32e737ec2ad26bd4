# SPDX-License-Identifier: Apache-2.0
"""The phone book over the HTTP API of `kestrune serve`, on loopback against a
real SQLite log: its reads and writes, imports and exports, and the refusal
of writes that another site makes the user's browser send."""

import csv
import fcntl
import http.client
import http.server
import io
import json
import os
import shutil
import socket
import sqlite3
import subprocess
import threading
import unittest
import urllib.parse

import vobject

from page_support import chromium, wait_in_page
from service_support import Service, status_of, temp_folder

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "contacts", "fixtures")


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


class Client:
    """Requests to one service, as a script such as curl sends them: no
    Origin and no Sec-Fetch-Site unless given."""

    def __init__(self, service):
        self.service = service
        self.own_origin = "http://127.0.0.1:%d" % service.port

    def send(self, method, path, body=None, headers=None, content_type="application/json"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        all_headers = {"Content-Type": content_type} if body is not None and content_type else {}
        all_headers.update(headers or {})
        connection = http.client.HTTPConnection("127.0.0.1", self.service.port, timeout=20)
        try:
            connection.request(method, path, body=body, headers=all_headers)
            response = connection.getresponse()
            raw = response.read()
            kind = response.getheader("Content-Type", "")
            return response.status, dict(response.getheaders()), json.loads(raw) if kind.startswith(
                "application/json") and raw else raw
        finally:
            connection.close()

    def contacts(self, q=None):
        query = "?q=" + urllib.parse.quote(q) if q is not None else ""
        status, _, body = self.send("GET", "/api/v1/contacts" + query)
        assert status == 200, (status, body)
        return body["contacts"]

    def names(self, q=None):
        return [c["name"] for c in self.contacts(q)]


class ContactsCrud(unittest.TestCase):
    """Contacts written, read, changed and removed, against the calls of a
    finished scenario (answered 09121234567, missed 02188881234, outgoing
    02144556677)."""

    @classmethod
    def setUpClass(cls):
        cls.service = Service("office.txt")
        cls.service.wait_for(
            lambda: [c for c in cls.service.calls()["calls"] if c["result"] == "outgoing" and c["ended_at"]],
            what="the outgoing call's end")
        cls.client = Client(cls.service)

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def add(self, contact):
        status, headers, body = self.client.send("POST", "/api/v1/contacts", contact)
        self.assertEqual(status, 201, body)
        return headers, body

    def test_a_contact_added_names_its_past_calls_and_is_read_changed_and_removed(self):
        headers, created = self.add({"name": "Reza Karimi", "organisation": "Karimi Trading", "note": "supplier",
                                     "numbers": [{"number": "021 8888 1234", "label": "work"},
                                                 {"number": "0935 111 2233", "label": "mobile"}]})
        path = "/api/v1/contacts/%d" % created["id"]
        self.assertEqual(headers["Location"], path)
        self.assertEqual(created["numbers"][0], {"number": "021 8888 1234", "e164": "+982188881234",
                                                 "standard": created["numbers"][0]["standard"], "label": "work"})
        self.assertEqual(self.client.send("GET", path)[2], created)

        missed = next(c for c in self.service.calls()["calls"] if c["result"] == "missed")
        self.assertEqual(missed["contact"]["name"], "Reza Karimi")
        self.assertEqual(missed["contact"]["id"], created["id"])

        status, _, changed = self.client.send("PUT", path, {"name": "Reza K.", "numbers": [{"number": "02188881234"}]})
        self.assertEqual(status, 200, changed)
        self.assertEqual((changed["name"], changed["organisation"], changed["note"]), ("Reza K.", "", ""))
        self.assertEqual([(n["number"], n["label"]) for n in changed["numbers"]], [("02188881234", "other")])
        missed = next(c for c in self.service.calls()["calls"] if c["result"] == "missed")
        self.assertEqual(missed["contact"]["name"], "Reza K.")

        status, _, body = self.client.send("DELETE", path)
        self.assertEqual((status, body), (204, b""))
        for method, body in (("GET", None), ("PUT", {"name": "x", "numbers": [{"number": "0912"}]}), ("DELETE", None)):
            with self.subTest(method):
                self.assertEqual(self.client.send(method, path, body)[0], 404)
        missed = next(c for c in self.service.calls()["calls"] if c["result"] == "missed")
        self.assertIsNone(missed["contact"])

    def test_list_is_sorted_by_name_and_q_finds_parts_of_names_organisations_and_numbers(self):
        for name, organisation, number in (("Zahra Nouri", "", "0912 555 1000"),
                                           ("amir Sadeghi", "Tehran Steel", "021-4455-0000"),
                                           ("مریم رضایی", "", "+98 915 000 1234")):
            self.add({"name": name, "organisation": organisation, "numbers": [{"number": number}]})
        every = self.client.names()
        self.assertEqual(every, sorted(every, key=str.lower))
        cases = [
            ("a part of a name in another case", "NOUR", ["Zahra Nouri"]),
            ("an organisation", "steel", ["amir Sadeghi"]),
            ("a Persian name", "رضایی", ["مریم رضایی"]),
            ("digits of a number as entered", "5551", ["Zahra Nouri"]),
            ("digits written with a dash", "4455-0", ["amir Sadeghi"]),
            ("the E.164 form", "+98915", ["مریم رضایی"]),
            ("nothing", "nobody at all", []),
        ]
        for name, query, expected in cases:
            with self.subTest(name):
                found = [n for n in self.client.names(query) if n in ("Zahra Nouri", "amir Sadeghi", "مریم رضایی")]
                self.assertEqual(found, expected)
        self.assertEqual(self.client.send("GET", "/api/v1/contacts?sort=name")[0], 400)

        status, _, first = self.client.send("GET", "/api/v1/contacts?limit=2")
        self.assertEqual(status, 200, first)
        self.assertEqual(([c["name"] for c in first["contacts"]], first["total"]), (every[:2], len(every)))
        status, _, one = self.client.send("GET", "/api/v1/contacts?limit=1&q=" + urllib.parse.quote("رضایی"))
        self.assertEqual(([c["name"] for c in one["contacts"]], one["total"]), (["مریم رضایی"], 1))
        for limit in ("0", "-1", "10001", "2x", ""):
            with self.subTest(limit=limit):
                status, _, answer = self.client.send("GET", "/api/v1/contacts?limit=" + limit)
                self.assertEqual(status, 400, answer)
                self.assertIn("limit", answer["error"])

    def test_a_number_typed_in_persian_digits_names_its_calls_and_is_found_so(self):
        # What a Persian keyboard types, and what the page shows with Persian digits chosen.
        _, created = self.add({"name": "Dariush Amini", "numbers": [{"number": "۰۹۱۲ ۱۲۳ ۴۵۶۷"}]})
        self.assertEqual([(n["number"], n["e164"], n["standard"]) for n in created["numbers"]],
                         [("۰۹۱۲ ۱۲۳ ۴۵۶۷", "+989121234567", "09121234567")])
        try:
            answered = next(c for c in self.service.calls()["calls"] if c["result"] == "answered")
            self.assertEqual(answered["contact"]["name"], "Dariush Amini")
            for query in ("?q=" + urllib.parse.quote("۲۳۴۵"), "?number=" + urllib.parse.quote("۰۹۱۲۱۲۳۴۵۶۷"),
                          "?q=" + urllib.parse.quote("٠٩١٢ ١٢٣")):
                with self.subTest(query=urllib.parse.unquote(query)):
                    self.assertEqual([c["id"] for c in self.service.calls(query)["calls"]], [answered["id"]])
            self.assertEqual(self.client.names("۴۵۶۷"), ["Dariush Amini"])
        finally:
            self.client.send("DELETE", "/api/v1/contacts/%d" % created["id"])

    def test_a_contact_the_phone_book_cannot_keep_is_refused_with_the_reason(self):
        before = self.client.contacts()
        number = [{"number": "0912 111 2222"}]
        cases = [
            ("no name", {"numbers": number}, "name"),
            ("a blank name", {"name": "  ", "numbers": number}, "name"),
            ("a name of another type", {"name": 5, "numbers": number}, "name"),
            ("no numbers", {"name": "A"}, "numbers"),
            ("an empty list of numbers", {"name": "A", "numbers": []}, "numbers"),
            ("numbers of another type", {"name": "A", "numbers": "0912"}, "numbers"),
            ("a number that is no object", {"name": "A", "numbers": ["0912 111 2222"]}, "numbers[0]"),
            ("a bad label", {"name": "A", "numbers": [{"number": "0912", "label": "fax"}]}, "label"),
            ("a number without digits", {"name": "A", "numbers": [{"number": "call me"}]}, "no digits"),
            ("a number too short to match", {"name": "A", "numbers": [{"number": "12"}]}, "fewer than 3 digits"),
            ("an unknown field", {"name": "A", "numbers": number, "email": "a@b"}, "email"),
            ("an unknown field of a number", {"name": "A", "numbers": [{"number": "0912", "type": "x"}]}, "type"),
            ("a control character", {"name": "A\u001b", "numbers": number}, "control"),
            ("not JSON", "name=A", "JSON"),
            ("not an object", [1, 2], "expected a contact"),
        ]
        for name, body, reason in cases:
            with self.subTest(name):
                for method, path in (("POST", "/api/v1/contacts"), ("PUT", "/api/v1/contacts/1")):
                    status, _, answer = self.client.send(method, path, body)
                    self.assertEqual(status, 400, (method, answer))
                    self.assertIn(reason, answer["error"])
        self.assertEqual(self.client.contacts(), before)

    def test_methods_and_ids_a_contact_does_not_take(self):
        cases = [
            ("PATCH", "/api/v1/contacts/1", 405),
            ("POST", "/api/v1/contacts/1", 405),
            ("DELETE", "/api/v1/contacts", 405),
            ("GET", "/api/v1/contacts/import", 405),
            ("PUT", "/api/v1/contacts.vcf", 405),
            ("GET", "/api/v1/contacts/abc", 404),
            ("GET", "/api/v1/contacts/0", 404),
            ("GET", "/api/v1/contacts/-1", 404),
            ("GET", "/api/v1/contacts/99999999999999999999999", 404),
        ]
        for method, path, status in cases:
            with self.subTest("%s %s" % (method, path)):
                self.assertEqual(self.client.send(method, path)[0], status)


class ContactsImport(unittest.TestCase):
    """Files imported through the API: a phone's vCard export and a Google
    CSV, dry runs, files that cannot be read, bodies over the bound."""

    @classmethod
    def setUpClass(cls):
        cls.service = Service()
        cls.client = Client(cls.service)

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def import_file(self, body, content_type, query=""):
        return self.client.send("POST", "/api/v1/contacts/import" + query, body, content_type=content_type)

    def test_a_phone_export_and_a_google_csv_are_imported_dry_run_first(self):
        before = self.client.contacts()
        status, _, report = self.import_file(fixture("phone-export.vcf"), "text/x-vcard", "?dry_run=1")
        self.assertEqual(status, 200, report)
        self.assertEqual((report["added"], report["merged"], report["dry_run"]), (5, 0, True))
        self.assertEqual([r["place"] for r in report["refused"]], ["card 5 (line 140)", "card 6 (line 145)"])
        self.assertIn("unknown charset", report["refused"][1]["reason"])
        self.assertEqual(self.client.contacts(), before)

        status, _, report = self.import_file(fixture("phone-export.vcf"), "text/vcard; charset=utf-8")
        self.assertEqual((status, report["added"], report["dry_run"]), (200, 5, False))
        self.assertIn("سارا احمدی دفتر مرکزی تهران", self.client.names())

        status, _, report = self.import_file(fixture("google.csv"), "text/csv")
        self.assertEqual((status, report["added"], report["merged"]), (200, 2, 0), report)
        self.assertEqual(report["refused"], [{"place": "line 4", "reason": "no telephone number"}])
        self.assertEqual(len(self.client.contacts()), len(before) + 7)

        status, _, report = self.import_file(fixture("google.csv"), "text/csv")
        self.assertEqual((report["added"], report["merged"]), (0, 2))
        self.assertEqual(len(self.client.contacts()), len(before) + 7)

        status, headers, vcards = self.client.send("GET", "/api/v1/contacts.vcf")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/vcard; charset=utf-8")
        self.assertIn("attachment", headers["Content-Disposition"])
        self.assertEqual(vcards.count(b"BEGIN:VCARD\r\nVERSION:4.0\r\n"), len(before) + 7)
        self.assertIn("نرگس رحیمی".encode(), vcards)
        status, headers, table = self.client.send("GET", "/api/v1/contacts.csv")
        self.assertEqual((status, headers["Content-Type"]), (200, "text/csv; charset=utf-8"))
        self.assertIn("attachment", headers["Content-Disposition"])
        rows = list(csv.reader(io.StringIO(table.decode("utf-8"))))
        self.assertEqual(rows[0][:3], ["Name", "Organization", "Notes"])
        self.assertIn(["نرگس رحیمی", "Daryan Co", "Accountant, second floor"], [r[:3] for r in rows])
        self.assertEqual(len(rows), len(before) + 8)

    def test_a_busy_phone_book_answers_503_with_retry_after_and_stores_nothing(self):
        before = self.client.contacts()
        card = b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Busy Test\r\nTEL:0912 555 0101\r\nEND:VCARD\r\n"
        contact = {"name": "Busy Test", "numbers": [{"number": "0912 555 0102"}]}
        # Another import running (as `kestrune contacts import` beside the service).
        with open(self.service.db + ".import-lock", "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            status, headers, answer = self.import_file(card, "text/vcard")
            self.assertEqual(status, 503, answer)
            self.assertEqual(headers.get("Retry-After"), "2")
            self.assertEqual(answer["code"], "busy")
        # Another program holding the log's write lock past the wait.
        other = sqlite3.connect(self.service.db, isolation_level=None)
        try:
            other.execute("BEGIN IMMEDIATE")
            status, headers, answer = self.client.send("POST", "/api/v1/contacts", contact)
            self.assertEqual(status, 503, answer)
            self.assertEqual((headers.get("Retry-After"), answer["code"]), ("2", "busy"))
        finally:
            other.execute("ROLLBACK")
            other.close()
        self.assertEqual(self.client.contacts(), before)
        self.assertNotIn("disk", self.service.output())
        self.assertEqual(self.import_file(card, "text/vcard")[2]["added"], 1)
        self.assertEqual(self.client.send("POST", "/api/v1/contacts", contact)[0], 201)

    def test_an_export_is_read_by_carddav_clients_and_imported_again_merges(self):
        for contact in ({"name": "Card Reader", "organisation": "Daryan",
                         "numbers": [{"number": "021 8888 1111", "label": "work"},
                                     {"number": "0912 444 1111", "label": "mobile"}]},
                        {"name": "Single", "numbers": [{"number": "0935 444 1111", "label": "home"}]}):
            self.assertEqual(self.client.send("POST", "/api/v1/contacts", contact)[0], 201)
        book = self.client.contacts()
        status, _, vcards = self.client.send("GET", "/api/v1/contacts.vcf")
        self.assertEqual(status, 200)
        cards = list(vobject.readComponents(vcards.decode("utf-8")))
        self.assertEqual(len(cards), len(book))
        uids = [card.uid.value for card in cards]
        self.assertEqual(len(set(uids)), len(book))
        self.assertTrue(all(uid.startswith("urn:uuid:") for uid in uids), uids)
        reader = next(card for card in cards if card.fn.value == "Card Reader")
        self.assertEqual((reader.n.value.family, reader.n.value.given), ("Reader", "Card"))
        self.assertEqual([tel.params["TYPE"] for tel in reader.tel_list], [["work", "voice"], ["cell"]])

        # khard, a CardDAV client's address book: one card a file.
        folder = temp_folder("khard-")
        os.makedirs(os.path.join(folder, "book"))
        for i, card in enumerate(c for c in vcards.split(b"END:VCARD\r\n") if c.strip()):
            with open(os.path.join(folder, "book", "%d.vcf" % i), "wb") as f:
                f.write(card + b"END:VCARD\r\n")
        with open(os.path.join(folder, "khard.conf"), "w") as f:
            f.write("[addressbooks]\n[[book]]\npath = %s/book\n[general]\neditor = /bin/true\n"
                    "merge_editor = /bin/true\n" % folder)
        khard = shutil.which("khard")
        self.assertIsNotNone(khard, "khard is not installed (scripts/bootstrap test installs it)")
        listed = subprocess.run([khard, "-c", os.path.join(folder, "khard.conf"), "list", "--parsable"],
                                capture_output=True, text=True, timeout=60, check=True)
        self.assertEqual(listed.stderr, "")
        self.assertEqual(sorted(line.split("\t")[0] for line in listed.stdout.splitlines()), sorted(uids))

        # Imported again, the export merges into every contact by its uid,
        # also a card whose numbers changed meanwhile.
        status, _, report = self.import_file(vcards, "text/vcard")
        self.assertEqual((status, report["added"], report["merged"], report["refused"]), (200, 0, len(book), []))
        renumbered = vcards.replace(b"tel:+989124441111", b"tel:+989124442222")
        self.assertNotEqual(renumbered, vcards)
        status, _, report = self.import_file(renumbered, "text/vcard")
        self.assertEqual((report["added"], report["merged"]), (0, len(book)), report)
        self.assertEqual(len(self.client.contacts()), len(book))
        numbers = [n["number"] for n in self.client.contacts("Card Reader")[0]["numbers"]]
        self.assertEqual(numbers, ["021 8888 1111", "0912 444 1111", "+989124442222"])

    def test_a_file_that_cannot_be_read_whole_imports_nothing(self):
        before = self.client.contacts()
        cases = [
            ("a quote never closed", b'name,number\nA,0912 111 2222\n"B,0912 333 4444\n', "text/csv"),
            ("not a vCard", b"name,number\nA,0912 111 2222\n", "text/vcard"),
            ("a header without a number column", b"name,email\nA,a@example.org\n", "text/csv"),
        ]
        for name, body, content_type in cases:
            with self.subTest(name):
                status, _, answer = self.import_file(body, content_type)
                self.assertEqual(status, 400, answer)
                self.assertIn("nothing imported", answer["error"])
        self.assertEqual(self.client.contacts(), before)

    def test_a_large_export_is_taken_and_one_over_the_bound_is_refused_unread(self):
        photo = "\r\n ".join(["A" * 74] * 60000)  # about 4.6 MB, skipped line by line
        card = ("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Big Photo\r\nTEL;TYPE=CELL:0912 999 8877\r\n"
                "PHOTO;ENCODING=b;TYPE=JPEG:" + photo + "\r\nEND:VCARD\r\n").encode()
        self.assertLess(len(card), 5 * 1024 * 1024)
        status, _, report = self.import_file(card, "text/vcard")
        self.assertEqual((status, report["added"]), (200, 1), report)

        head = ("POST /api/v1/contacts/import HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: text/vcard\r\n"
                % self.service.port)
        cases = [
            ("a length over 5 MB", head + "Content-Length: %d\r\n\r\nBEGIN:VCARD\r\n" % (5 * 1024 * 1024 + 1)),
            ("a chunk over 5 MB", head + "Transfer-Encoding: chunked\r\n\r\n%x\r\nBEGIN:VCARD\r\n"
             % (5 * 1024 * 1024 + 1)),
            ("a contact over its bound", "POST /api/v1/contacts HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
             "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{" % self.service.port),
        ]
        for name, request in cases:
            with self.subTest(name):
                # The answer comes while the client still owes the body.
                with socket.create_connection(("127.0.0.1", self.service.port), timeout=10) as s:
                    s.sendall(request.encode())
                    self.assertEqual(status_of(s.recv(65536)), 413)
        self.assertEqual(self.client.names("big"), ["Big Photo"])

    def test_an_import_of_another_type_or_with_other_parameters_is_refused(self):
        cases = [
            ("a form", "application/x-www-form-urlencoded", "", 415),
            ("a multipart form", "multipart/form-data; boundary=x", "", 415),
            ("plain text", "text/plain", "", 415),
            ("JSON", "application/json", "", 415),
            ("no type", None, "", 415),
            ("dry_run other than 1 or 0", "text/csv", "?dry_run=yes", 400),
            ("an unknown parameter", "text/csv", "?merge=1", 400),
        ]
        for name, content_type, query, status in cases:
            with self.subTest(name):
                self.assertEqual(self.import_file(b"name,number\nA,0912 111 2222\n", content_type, query)[0], status)
        self.assertEqual(self.client.names("0912 111 2222"), [])


class CrossSiteWrites(unittest.TestCase):
    """Writes sent as a page of another site makes a browser send them
    (curl-style, with the headers a browser adds), on loopback where no token
    stands in the way: every one refused, nothing changed."""

    @classmethod
    def setUpClass(cls):
        cls.service = Service()
        cls.client = Client(cls.service)

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def test_writes_from_another_site_are_refused_and_from_the_page_itself_taken(self):
        status, _, kept = self.client.send("POST", "/api/v1/contacts",
                                           {"name": "Kept", "numbers": [{"number": "0912 000 1111"}]})
        self.assertEqual(status, 201)
        item = "/api/v1/contacts/%d" % kept["id"]
        contact = json.dumps({"name": "Intruder", "numbers": [{"number": "0912 666 6666"}]})
        table = "name,number\nIntruder,0912 666 6666\n"
        writes = [
            ("POST", "/api/v1/contacts", contact, "application/json"),
            ("PUT", item, contact, "application/json"),
            ("DELETE", item, None, None),
            ("POST", "/api/v1/contacts/import", table, "text/csv"),
        ]
        foreign = [
            ("another origin", {"Origin": "http://evil.example"}, 403),
            ("another port of this host", {"Origin": "http://127.0.0.1:1"}, 403),
            ("a null origin", {"Origin": "null"}, 403),
            ("another scheme", {"Origin": "https://127.0.0.1:%d" % self.service.port}, 403),
            ("a cross-site fetch", {"Sec-Fetch-Site": "cross-site"}, 403),
            ("a same-site fetch of another origin", {"Sec-Fetch-Site": "same-site"}, 403),
            ("a form's type", {"Content-Type": "application/x-www-form-urlencoded"}, 415),
            ("text", {"Content-Type": "text/plain"}, 415),
        ]
        before = self.client.contacts()
        for method, path, body, content_type in writes:
            for name, headers, status in foreign:
                if status == 415 and body is None:
                    continue
                with self.subTest("%s %s, %s" % (method, path, name)):
                    self.assertEqual(self.client.send(method, path, body, headers, content_type)[0], status)
        self.assertEqual(self.client.contacts(), before)

        own = {"Origin": self.client.own_origin, "Sec-Fetch-Site": "same-origin"}
        expected = [201, 200, 204, 200]
        for (method, path, body, content_type), status in zip(writes, expected):
            with self.subTest("%s %s from the page itself" % (method, path)):
                self.assertEqual(self.client.send(method, path, body, own, content_type)[0], status)
        self.assertEqual(sorted(self.client.names()), ["Intruder"])


class ContactsOffLoopback(unittest.TestCase):
    """Listening on every address, the token is needed for the phone book as
    for the rest of the API, and before a body over the common bound is read;
    writes from another site are refused even with it."""

    @classmethod
    def setUpClass(cls):
        cls.service = Service(listen_host="0.0.0.0")
        cls.client = Client(cls.service)
        with open(os.path.join(cls.service.folder, "api-token")) as f:
            cls.token = {"Authorization": "Bearer " + f.read().strip()}

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def test_the_token_rules_stand_for_every_contacts_request(self):
        contact = {"name": "Token Holder", "numbers": [{"number": "0912 321 4567"}]}
        table = "name,number\nToken Import,0912 321 7654\n"
        without = [
            ("GET", "/api/v1/contacts", None, None),
            ("POST", "/api/v1/contacts", contact, "application/json"),
            ("POST", "/api/v1/contacts/import", table, "text/csv"),
            ("GET", "/api/v1/contacts.vcf", None, None),
        ]
        for method, path, body, content_type in without:
            with self.subTest("%s %s without the token" % (method, path)):
                self.assertEqual(self.client.send(method, path, body, {}, content_type)[0], 401)
        foreign = dict(self.token, Origin="http://evil.example")
        self.assertEqual(self.client.send("POST", "/api/v1/contacts", contact, foreign)[0], 403)
        self.assertEqual(self.client.send("POST", "/api/v1/contacts", contact, self.token)[0], 201)
        status, _, report = self.client.send("POST", "/api/v1/contacts/import", table, self.token, "text/csv")
        self.assertEqual((status, report["added"]), (200, 1))
        status, _, body = self.client.send("GET", "/api/v1/contacts", headers=self.token)
        self.assertEqual(sorted(c["name"] for c in body["contacts"]), ["Token Holder", "Token Import"])

        # Without the token a large body is refused at once, as any other.
        with socket.create_connection(("127.0.0.1", self.service.port), timeout=10) as s:
            s.sendall(("POST /api/v1/contacts/import HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                       "Content-Type: text/csv\r\nContent-Length: 1000000\r\n\r\nname,number\n"
                       % self.service.port).encode())
            self.assertEqual(status_of(s.recv(65536)), 413)


ELSEWHERE = """<!doctype html>
<meta charset="utf-8"><title>elsewhere</title>
<form id="form" method="POST" enctype="text/plain" action="%(service)s/api/v1/contacts">
<input name='{"name": "Form Intruder", "numbers": [{"number": "0912 777 0001"}], "x": "' value='"}'>
</form>
<script>
const service = "%(service)s";
const contact = JSON.stringify({name: "Fetch Intruder", numbers: [{number: "0912 777 0002"}]});
const outcome = (request) => request.then((r) => r.type, (e) => "refused: " + e.name);
window.results = Promise.all([
  outcome(fetch(service + "/api/v1/contacts", {method: "POST", mode: "no-cors", body: contact,
                                                 headers: {"Content-Type": "text/plain"}})),
  outcome(fetch(service + "/api/v1/contacts", {method: "POST", body: contact,
                                                 headers: {"Content-Type": "application/json"}})),
  outcome(fetch(service + "/api/v1/contacts/import", {method: "POST", mode: "no-cors",
                                                        body: "name,number\\nFetch Import,0912 777 0003\\n"})),
]).then((all) => { window.done = all; });
</script>
"""


class CrossSitePage(unittest.TestCase):
    """A page of another origin in headless Chromium posts a form and calls
    fetch() at the service the browser can reach on loopback: nothing is
    written."""

    @classmethod
    def setUpClass(cls):
        cls.service = Service()
        cls.client = Client(cls.service)
        page = (ELSEWHERE % {"service": "http://127.0.0.1:%d" % cls.service.port}).encode()

        class Elsewhere(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        cls.elsewhere = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Elsewhere)
        threading.Thread(target=cls.elsewhere.serve_forever, daemon=True).start()
        cls.driver, cls.profile = chromium(800, 600)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)
        cls.elsewhere.shutdown()
        cls.elsewhere.server_close()
        cls.service.stop()

    def test_a_form_and_fetch_calls_from_another_origin_write_nothing(self):
        self.driver.get("http://127.0.0.1:%d/" % self.elsewhere.server_address[1])
        # A no-cors fetch goes out and comes back opaque (the service's answer
        # hidden from the page); one that needs a preflight is never sent.
        self.assertEqual(wait_in_page(self.driver, "return window.done", what="the fetch() calls"),
                         ["opaque", "refused: TypeError", "opaque"])
        self.driver.execute_script("document.getElementById('form').submit()")
        own = "http://127.0.0.1:%d/api/v1/contacts" % self.service.port
        wait_in_page(self.driver, "return location.href === %s" % json.dumps(own), what="the form's answer")
        answer = json.loads(self.driver.find_element("tag name", "body").text)
        self.assertEqual(answer, {"error": "a write from another site is refused", "code": "forbidden"})
        self.assertEqual(self.client.contacts(), [])


if __name__ == "__main__":
    unittest.main()
