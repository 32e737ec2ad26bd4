# SPDX-License-Identifier: Apache-2.0
"""The API's OpenAPI description against the service itself: the description
is valid (swagger-parser from npm), the service serves it as kept in the tree,
and every route's answers, its errors among them, have a status the
description lists for that route and a body its schema accepts."""

import json
import os
import re
import shutil
import subprocess
import unittest

import jsonschema

from service_support import EventStream, Service, free_port, temp_folder

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
DESCRIPTION = os.path.join(ROOT, "service", "http", "openapi.json")
ARCHIVE_DESCRIPTION = os.path.join(ROOT, "archive", "openapi.json")
JSON = {"Content-Type": "application/json"}
MISSING_CALL = "01a2df90-0000-7000-8000-000000000000"  # a call id, of no call
SARA = {"name": "Sara Ahmadi", "numbers": [{"number": "0912 123 4567", "label": "mobile"}]}

# (method, path, headers, body, expected status[, expected code]). {call} and
# {contact} stand for a call's and a contact's id; an error's code is its
# status's plain one unless the case says otherwise.
CASES = [
    ("GET", "/healthz", {}, None, 200),
    ("GET", "/healthz?x=1", {}, None, 400),
    ("GET", "/metrics", {}, None, 200),
    ("GET", "/api/v1/openapi.json", {}, None, 200),
    ("GET", "/api/v1/calls", {}, None, 200),
    ("GET", "/api/v1/calls?line=2&result=missed&limit=5", {}, None, 200),
    ("GET", "/api/v1/calls?unreturned=1", {}, None, 200),
    ("GET", "/api/v1/calls?limit=0", {}, None, 400),
    ("GET", "/api/v1/calls?since=2027-02-01&until=2027-01-01", {}, None, 400),
    ("GET", "/api/v1/calls?colour=red", {}, None, 400),
    ("DELETE", "/api/v1/calls", {}, None, 405),
    ("GET", "/api/v1/calls.csv?result=missed", {}, None, 200),
    ("GET", "/api/v1/calls/{call}", {}, None, 200),
    ("GET", "/api/v1/calls/" + MISSING_CALL, {}, None, 404),
    ("GET", "/api/v1/calls/{call}/updates", {}, None, 200),
    ("GET", "/api/v1/calls/" + MISSING_CALL + "/updates", {}, None, 404),
    ("PUT", "/api/v1/calls/{call}/note", JSON, {"note": "call back after 5"}, 200),
    ("PUT", "/api/v1/calls/{call}/note", JSON, {"note": 5}, 400, "bad_body"),
    ("PUT", "/api/v1/calls/{call}/note", {"Content-Type": "text/plain"}, {"note": "x"}, 415),
    ("PUT", "/api/v1/calls/{call}/note", dict(JSON, Origin="http://elsewhere.example"), {"note": "x"}, 403),
    ("PUT", "/api/v1/calls/" + MISSING_CALL + "/note", JSON, {"note": "x"}, 404),
    ("GET", "/api/v1/stats", {}, None, 200),
    ("GET", "/api/v1/stats?bucket=hour&since=2027-01-01&until=2027-01-02", {}, None, 200),
    ("GET", "/api/v1/stats?bucket=month&calendar=persian&week_start=6&since=2026-03-21&until=2027-03-21", {}, None, 200),
    ("GET", "/api/v1/stats?bucket=fortnight", {}, None, 400),
    ("GET", "/api/v1/boxes", {}, None, 200),
    ("GET", "/api/v1/boxes?x=1", {}, None, 400),
    ("POST", "/api/v1/contacts", JSON, SARA, 201),
    ("POST", "/api/v1/contacts", JSON, {"name": "No Number", "numbers": []}, 400, "bad_body"),
    ("POST", "/api/v1/contacts", JSON, {"name": "x" * 70000, "numbers": []}, 413),
    ("GET", "/api/v1/contacts?q=sara", {}, None, 200),
    ("GET", "/api/v1/contacts?limit=0", {}, None, 400),
    ("GET", "/api/v1/contacts/{contact}", {}, None, 200),
    ("GET", "/api/v1/contacts/9999", {}, None, 404),
    ("PUT", "/api/v1/contacts/{contact}", JSON, dict(SARA, organisation="Office"), 200),
    ("PUT", "/api/v1/contacts/9999", JSON, SARA, 404),
    ("POST", "/api/v1/contacts/import?dry_run=1", {"Content-Type": "text/csv"},
     b"name,number\nReza Karimi,02188881234\nBad,1\n", 200),
    ("POST", "/api/v1/contacts/import", {"Content-Type": "application/pdf"}, b"%PDF", 415),
    ("GET", "/api/v1/contacts.vcf", {}, None, 200),
    ("GET", "/api/v1/contacts.csv", {}, None, 200),
    ("DELETE", "/api/v1/contacts/{contact}", {}, None, 204),
    ("DELETE", "/api/v1/contacts/{contact}", {}, None, 404),
    ("GET", "/api/v1/stats?since=2027-02-01&until=2027-01-01", {}, None, 400),
    ("GET", "/api/v1/audit?limit=5", {}, None, 200),
    ("GET", "/api/v1/audit?colour=red", {}, None, 400),
    ("POST", "/api/v1/session", JSON, {"user": "nobody", "password": "not the password"}, 401),
    ("POST", "/api/v1/session", JSON, {"user": 1}, 400, "bad_body"),
    ("DELETE", "/api/v1/session", {}, None, 204),
    ("GET", "/api/v1/webhooks", {}, None, 200),
    ("POST", "/api/v1/webhooks/crm/resend", JSON, {}, 200),
    ("POST", "/api/v1/webhooks/crm/resend", JSON, [], 400, "bad_body"),
    ("POST", "/api/v1/webhooks/nobody/resend", JSON, {}, 404),
]


PLAIN_CODES = {400: "bad_parameter", 401: "unauthorized", 403: "forbidden", 404: "not_found", 405: "method_not_allowed",
               413: "too_large", 415: "unsupported_media_type"}


def operation_of(paths, method, path):
    """The description's path template and operation that serve path."""
    bare = path.split("?", 1)[0]
    # Literal paths first: /api/v1/contacts/import is not the contact "import".
    for template, item in sorted(paths.items(), key=lambda entry: entry[0].count("{")):
        pattern = "^" + re.sub(r"\\\{[^}]+\\\}", "[^/]+", re.escape(template)) + "$"
        if re.match(pattern, bare) and method.lower() in item:
            return template, item[method.lower()]
        if re.match(pattern, bare):
            return template, None
    return None, None


class ApiDescription(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(DESCRIPTION, encoding="utf-8") as f:
            cls.description = json.load(f)
        # A webhook whose receiver is not there: its figures and its resend are answered too.
        config = os.path.join(temp_folder("kestrune-description-"), "serve.toml")
        with open(config, "w") as f:
            f.write('[[webhook]]\nname = "crm"\nurl = "http://127.0.0.1:%d/"\n' % free_port())
        cls.service = Service("office.txt", args=("--config", config))
        cls.service.wait_for(lambda: len(cls.service.calls()["calls"]) == 3, what="the scenario's calls")

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def test_the_descriptions_are_valid_openapi(self):
        node = shutil.which("node")
        self.assertIsNotNone(node, "node is not installed (scripts/bootstrap test installs nodejs)")
        validator = os.path.join(HERE, "validate-openapi.js")
        result = subprocess.run([node, validator, DESCRIPTION, ARCHIVE_DESCRIPTION], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr +
                         "\n(the validator comes from npm: scripts/bootstrap test installs it)")

    def test_the_service_serves_its_description_as_kept(self):
        status, headers, body = self.service.request("/api/v1/openapi.json")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/json")
        self.assertEqual(json.loads(body), self.description)

    def test_every_answer_is_described(self):
        call = self.service.calls()["calls"][0]["id"]
        ids = {"call": call}
        described = set()
        schema_of = jsonschema.RefResolver.from_schema(self.description)
        for method, path, headers, body, expected, *refusal in CASES:
            code = refusal[0] if refusal else PLAIN_CODES.get(expected)
            if "{contact}" in path and "contact" not in ids:
                self.fail("a contact case before the contact was made")
            target = path.format(**ids)
            data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
            with self.subTest(method=method, path=target[:80], expected=expected):
                status, answer_headers, answer = self.service.request(target, method, headers, body=data)
                self.assertEqual(status, expected, answer[:300])
                template, operation = operation_of(self.description["paths"], method, target)
                self.assertIsNotNone(template, "no path of the description serves " + target)
                if operation is None:
                    self.assertEqual(status, 405, "%s %s is not in the description" % (method, template))
                    continue
                described.add((method.lower(), template))
                responses = operation["responses"]
                self.assertIn(str(status), responses, "%s %s answered %d, which it does not list" %
                              (method, template, status))
                response = responses[str(status)]
                if "$ref" in response:
                    response = schema_of.resolve(response["$ref"])[1]
                content = response.get("content", {})
                if not content:
                    self.assertEqual(answer, b"")
                    continue
                media = answer_headers.get("Content-Type", "").split(";")[0]
                self.assertIn(media, content, "%s %s answered %s" % (method, template, media))
                if media == "application/json":
                    validator = jsonschema.Draft202012Validator(content[media]["schema"], resolver=schema_of)
                    errors = sorted(validator.iter_errors(json.loads(answer)), key=str)
                    self.assertEqual(errors[:1], [], "%s %s: the answer does not fit its schema" % (method, template))
                    if status >= 400:
                        self.assertEqual(json.loads(answer)["code"], code, answer[:300])
                if status == 201 and template == "/api/v1/contacts":
                    ids["contact"] = json.loads(answer)["id"]
        # Every operation of the description was tried, the stream's included
        # (test_the_stream_is_described).
        every = {(method, template) for template, item in self.description["paths"].items()
                 for method in item if method in ("get", "put", "post", "delete")}
        self.assertEqual(every - described - {("get", "/api/v1/stream")}, set())

    def test_the_stream_is_described(self):
        stream = EventStream(self.service.port)
        try:
            self.assertEqual(stream.status, 200)
            self.assertEqual(stream.next_event()[1], "snapshot")
        finally:
            stream.close()
        self.assertIn("text/event-stream", self.description["paths"]["/api/v1/stream"]["get"]["responses"]["200"]["content"])


class ApiDescriptionOffLoopback(unittest.TestCase):
    """Off loopback every route but the page and the sign-in asks for
    credentials: the description says 401 for each."""

    def test_a_request_without_the_token_is_described(self):
        with open(DESCRIPTION, encoding="utf-8") as f:
            description = json.load(f)
        service = Service("office.txt", listen_host="0.0.0.0")
        try:
            for template, item in description["paths"].items():
                if template == "/api/v1/session":
                    continue
                path = template.replace("{id}", "1")
                for method in ("get", "put", "post", "delete"):
                    if method not in item:
                        continue
                    with self.subTest(method=method, path=path):
                        status, _, _ = service.request(path, method.upper(), JSON, body=b"{}")
                        self.assertEqual(status, 401)
                        self.assertIn("401", item[method]["responses"])
        finally:
            service.stop()


if __name__ == "__main__":
    unittest.main()
