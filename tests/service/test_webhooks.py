# SPDX-License-Identifier: Apache-2.0
"""Webhooks of `kestrune serve`: call updates POSTed to receivers on loopback
started here (Python's http.server, over HTTP and over HTTPS with a
certificate made here by openssl), which record what they accept and check
the signatures."""

import hashlib
import hmac
import http.server
import json
import os
import signal
import socket
import ssl
import subprocess
import threading
import unittest
import urllib.parse

from service_support import CLI, Service, free_port, temp_folder

SECRET = b"a receiver's shared secret"


def make_certificate(folder, name, san):
    """A self-signed certificate (its own CA) and its key: (cert, key) paths."""
    cert, key = os.path.join(folder, name + "-cert.pem"), os.path.join(folder, name + "-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=" + name, "-addext", "subjectAltName=" + san,
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


class Receiver:
    """An HTTP(S) receiver: answers `refusals` requests with 503 first (or every
    one while `down`), then 200; keeps each accepted request."""

    def __init__(self, cert=None, key=None, refusals=0):
        self.accepted, self.refused = [], 0
        self.refusals, self.down = refusals, False
        self.lock = threading.Lock()
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"  # keep-alive

            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                with receiver.lock:
                    refuse = receiver.down or receiver.refused < receiver.refusals
                    if refuse:
                        receiver.refused += 1
                    else:
                        receiver.accepted.append((self.path, dict(self.headers), body))
                self.send_response(503 if refuse else 200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        if cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def requests(self):
        with self.lock:
            return list(self.accepted)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def signature_ok(headers, body):
    timestamp = headers["Kestrune-Timestamp"]
    expected = hmac.new(SECRET, timestamp.encode() + b"." + body, hashlib.sha256).hexdigest()
    return hmac.compare_digest(headers.get("Kestrune-Signature", ""), "sha256=" + expected)


def write_config(folder, text):
    path = os.path.join(folder, "serve.toml")
    with open(path, "w") as f:
        f.write(text)
    return path


def secret_file(folder):
    path = os.path.join(folder, "secret")
    with open(path, "wb") as f:
        f.write(SECRET + b"\n")  # the final line end is not part of it
    return path


def keys_in_order(requests):
    """{call id: [update, ...]} in the order the receiver accepted them."""
    by_call = {}
    for _, headers, _ in requests:
        call, update = headers["Idempotency-Key"].rsplit(":", 1)
        by_call.setdefault(call, []).append(int(update))
    return by_call


class Webhooks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = temp_folder("kestrune-webhooks-")
        cert, key = make_certificate(cls.folder, "receiver", "IP:127.0.0.1")
        wrong_cert, wrong_key = make_certificate(cls.folder, "elsewhere", "DNS:elsewhere.example")
        # The plain receiver is down for its first requests: they are tried again.
        cls.plain = Receiver(refusals=2)
        cls.tls = Receiver(cert, key)
        cls.wrong = Receiver(wrong_cert, wrong_key)
        cls.gone = Receiver()
        cls.gone.down = True
        # Takes connections (the kernel's backlog) and never answers.
        cls.silent = socket.socket()
        cls.silent.bind(("127.0.0.1", 0))
        cls.silent.listen(8)
        secret = secret_file(cls.folder)
        config = write_config(cls.folder, """
[[line]]
box = "*"
line = 1
label = "Sales"
department = "Front desk"

[[webhook]]
name = "plain"
url = "http://127.0.0.1:%d/hook?token=kept-out-of-logs"
secret_file = "%s"

[[webhook]]
name = "crm"
url = "https://127.0.0.1:%d/crm"
ca_file = "%s"
results = ["missed"]
events = ["caller-id"]
format = "form"
headers = { X-Tenant = "office" }
secret_file = "%s"

[[webhook]]
name = "wrong-name"
url = "https://127.0.0.1:%d/"
ca_file = "%s"

[[webhook]]
name = "gone"
url = "http://127.0.0.1:%d/"
max_age = 0.0003
retry_max = 0.5

[[webhook]]
name = "silent"
url = "http://127.0.0.1:%d/"
timeout = 1
""" % (cls.plain.port, secret, cls.tls.port, cert, secret, cls.wrong.port, wrong_cert, cls.gone.port,
       cls.silent.getsockname()[1]))
        cls.service = Service("office.txt", args=("--config", config))
        # The scenario's three calls, ended: no update comes after these.
        calls = cls.service.wait_for(lambda: (lambda c: c if len(c) == 3 and all(x["ended_at"] for x in c) else None)(
            cls.service.calls()["calls"]), what="the scenario's calls, ended")
        cls.final = {call["id"]: call for call in calls}
        # Every call's last update at the plain receiver.
        cls.service.wait_for(lambda: all(cls.final[c]["update"] in keys_in_order(cls.plain.requests()).get(c, [])
                                         for c in cls.final), what="every call at the receiver")

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        for receiver in (cls.plain, cls.tls, cls.wrong, cls.gone):
            receiver.close()
        cls.silent.close()

    def test_every_update_arrives_once_in_order_signed_as_the_api_gives_the_call(self):
        requests = self.plain.requests()
        self.assertEqual(self.plain.refused, 2)
        for path, headers, body in requests:
            self.assertEqual(path, "/hook?token=kept-out-of-logs")
            self.assertEqual(headers["Content-Type"], "application/json")
            self.assertTrue(signature_ok(headers, body), headers)
        by_call = keys_in_order(requests)
        self.assertEqual(set(by_call), set(self.final))
        for call_id, updates in by_call.items():
            stored = [u["update"] for u in self.service.get_json("/api/v1/calls/%s/updates" % call_id)[1]["updates"]]
            self.assertEqual(updates, stored, call_id)  # each once, in order
        # The last body of each call is the call as the API gives it.
        last = {}
        for _, headers, body in requests:
            last[headers["Idempotency-Key"].rsplit(":", 1)[0]] = json.loads(body)
        for call_id, call in self.final.items():
            self.assertEqual(last[call_id], self.service.get_json("/api/v1/calls/" + call_id)[1])
        self.assertEqual({c["line_label"] for c in last.values()}, {"Sales", None})  # named line 1, unnamed 2

    def test_a_form_webhook_over_https_gets_only_the_results_and_events_it_asked_for(self):
        missed = [c for c in self.final.values() if c["result"] == "missed"]
        self.service.wait_for(lambda: len(self.tls.requests()) == 3, what="the missed call and two caller IDs")
        requests = self.tls.requests()
        for path, headers, body in requests:
            self.assertEqual(path, "/crm")
            self.assertEqual(headers["Content-Type"], "application/x-www-form-urlencoded")
            self.assertEqual(headers["X-Tenant"], "office")
            self.assertTrue(signature_ok(headers, body))
        fields = [urllib.parse.parse_qs(body.decode(), keep_blank_values=True) for _, _, body in requests]
        events = [f for (_, h, _), f in zip(requests, fields) if h["Idempotency-Key"].startswith("event:")]
        self.assertEqual([(f["event"], f["number"]) for f in events],
                         [(["caller-id"], ["09121234567"]), (["caller-id"], ["02188881234"])])
        (_, headers, _), call = next((r, f) for r, f in zip(requests, fields)
                                     if not r[1]["Idempotency-Key"].startswith("event:"))
        self.assertEqual(call["id"], [missed[0]["id"]])
        self.assertEqual(call["number"], ["02188881234"])
        self.assertEqual(call["name"], ["Reza Karimi"])
        self.assertEqual(headers["Idempotency-Key"], "%s:%d" % (missed[0]["id"], missed[0]["update"]))

    def hook(self, name):
        status, body = self.service.get_json("/api/v1/webhooks")
        self.assertEqual(status, 200)
        return next(w for w in body["webhooks"] if w["name"] == name)

    def test_updates_given_up_after_max_age_are_kept_and_sent_again_on_request(self):
        updates = sum(len(u["updates"]) for u in
                      (self.service.get_json("/api/v1/calls/%s/updates" % c)[1] for c in self.final))
        self.service.wait_for(lambda: self.hook("gone")["failed"] == updates, what="every update kept as failed")
        self.assertEqual(self.hook("gone")["outbox_depth"], 0)
        self.gone.down = False
        post = lambda name, body=b"{}": self.service.request("/api/v1/webhooks/%s/resend" % name, "POST", {
            "Content-Type": "application/json"}, body=body)
        self.assertEqual(post("nobody")[0], 404)
        self.assertEqual(post("gone", b"[]")[0], 400)
        status, _, body = post("gone")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), {"webhook": "gone", "resent": updates})
        self.service.wait_for(lambda: len(self.gone.requests()) == updates, what="the failed updates")
        self.assertEqual(self.hook("gone")["failed"], 0)
        by_call = keys_in_order(self.gone.requests())
        for call_id, updates in by_call.items():
            self.assertEqual(updates, sorted(updates), call_id)

    def test_health_and_metrics_show_each_webhook_without_secrets(self):
        # The certificate names another host: nothing reaches that receiver.
        hooks = self.service.wait_for(
            lambda: (lambda h: h if h["wrong-name"]["failures"] > 0 else None)(
                {w["name"]: w for w in self.service.get_json("/healthz")[1]["webhooks"]}), what="a failure")
        self.assertEqual(self.wrong.requests(), [])
        self.assertEqual(hooks["wrong-name"]["state"], "retrying")
        self.assertGreater(hooks["wrong-name"]["outbox_depth"], 0)
        self.assertIn("certificate", hooks["wrong-name"]["last_problem"])
        # A receiver that never answers is given up on at the timeout, and tried again.
        hooks = self.service.wait_for(
            lambda: (lambda h: h if h["silent"]["failures"] > 0 else None)(
                {w["name"]: w for w in self.service.get_json("/healthz")[1]["webhooks"]}), what="a time-out")
        self.assertIn("timed out", hooks["silent"]["last_problem"])
        self.assertEqual(hooks["plain"]["url"], "http://127.0.0.1:%d/hook" % self.plain.port)
        self.assertGreaterEqual(hooks["plain"]["delivered"], sum(map(len, keys_in_order(self.plain.requests()).values())))
        self.assertEqual(hooks["plain"]["failures"], 2)
        status, _, metrics = self.service.request("/metrics")
        self.assertEqual(status, 200)
        self.assertIn(b'kestrune_webhook_failures_total{webhook="plain"} 2', metrics)
        status, _, health = self.service.request("/healthz")
        for text in (SECRET, b"kept-out-of-logs"):
            self.assertNotIn(text, health + metrics)
            self.assertNotIn(text.decode(), self.service.output())


class Restart(unittest.TestCase):
    def test_updates_not_delivered_by_a_killed_service_go_out_after_its_restart(self):
        folder = temp_folder("kestrune-webhooks-kill-")
        receiver = Receiver()
        receiver.down = True
        config = write_config(folder, '[[webhook]]\nname = "crm"\nurl = "http://127.0.0.1:%d/"\n' % receiver.port)
        first = Service("office.txt", folder=folder, args=("--config", config, "--no-demo"))
        try:
            first.wait_for(lambda: (lambda c: len(c) == 3 and all(x["ended_at"] for x in c))(first.calls()["calls"]),
                           what="the scenario's calls, ended")
            expected = {c["id"]: [u["update"] for u in first.get_json("/api/v1/calls/%s/updates" % c["id"])[1]["updates"]]
                        for c in first.calls()["calls"]}
            first.wait_for(lambda: receiver.refused > 0, what="a refused delivery")
        finally:
            first.stop(signal.SIGKILL)
        receiver.down = False
        second = Service(folder=folder, port=first.port, args=("--config", config, "--no-demo"))
        try:
            second.wait_for(lambda: all(keys_in_order(receiver.requests()).get(c, [])[:len(u)] == u
                                        for c, u in expected.items()), what="every update after the restart")
            got = keys_in_order(receiver.requests())
            for call_id, updates in expected.items():
                self.assertEqual(got[call_id][:len(updates)], updates)
        finally:
            second.stop()
            receiver.close()


class StartErrors(unittest.TestCase):
    def test_bad_webhook_tables_stop_the_start_naming_the_line(self):
        folder = temp_folder("kestrune-webhooks-bad-")
        for name, table, reason in [
                ("another scheme", 'name = "a"\nurl = "file:///etc/passwd"', ":4: webhook[0].url: must be an http"),
                ("no url", 'name = "a"', "webhook[0].url: is required"),
                ("a result nobody gives", 'name = "a"\nurl = "http://h/"\nresults = ["won"]', ":5: webhook[0].results"),
                ("a header breaking the request", 'name = "a"\nurl = "http://h/"\nheaders = { X = "a\\r\\nB: c" }',
                 "webhook[0].headers"),
                ("a CA for plain http", 'name = "a"\nurl = "http://h/"\nca_file = "%s"' % os.path.join(folder, "x"),
                 "webhook[0].ca_file: needs an https:// url")]:
            with self.subTest(name):
                config = write_config(folder, "\n[[webhook]]\n" + table + "\n")
                run = subprocess.run([CLI, "serve", "--config", config, "--db", os.path.join(folder, "calls.db"),
                                      "--listen", "127.0.0.1:%d" % free_port()],
                                     capture_output=True, text=True, timeout=30)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn("serve.toml", run.stderr)
                self.assertIn(reason, run.stderr)


if __name__ == "__main__":
    unittest.main()
