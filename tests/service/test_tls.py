# SPDX-License-Identifier: Apache-2.0
"""`kestrune serve` over HTTPS with a certificate made here by openssl: the
page, the API and the event stream, in Python's TLS client and in headless
Chromium; the TLS 1.2 suites and Strict-Transport-Security; handshakes that
stall; the certificate read again on SIGHUP; certificates expired, not yet
valid or soon to expire (made with python3-cryptography); bad certificates and
keys refused at start; a plain-HTTP client on the TLS port."""

import datetime
import hashlib
import ipaddress
import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import time
import unittest

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

from page_support import LINE_1, SCREENSHOTS, chromium, wait_in_page
from service_support import CLI, EventStream, Service, free_port, temp_folder


def make_certificate(folder, name, common_name):
    """A self-signed certificate for 127.0.0.1 and its key: (cert, key) paths."""
    cert, key = os.path.join(folder, name + "-cert.pem"), os.path.join(folder, name + "-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=" + common_name,
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert, key


def write_config(folder, cert, key):
    path = os.path.join(folder, "serve.toml")
    with open(path, "w") as f:
        f.write('tls_cert = "%s"\ntls_key = "%s"\n' % (cert, key))
    return path


def client_context(cafile):
    return ssl.create_default_context(cafile=cafile)


def unverified_context():
    """For tests of what the server offers whichever certificate it has now
    (the class's tests share a service, and SIGHUP changes its certificate)."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def served_certificate(port):
    """The DER certificate that a new connection is offered (not verified)."""
    context = unverified_context()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
            return tls.getpeercert(binary_form=True)


def client_hello():
    """The first bytes a TLS client sends, made in memory."""
    outgoing = ssl.MemoryBIO()
    tls = ssl.create_default_context().wrap_bio(ssl.MemoryBIO(), outgoing, server_hostname="localhost")
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def closed_by_peer(sock):
    """Whether the peer has closed it, once what it sent is read (no wait)."""
    sock.setblocking(False)
    try:
        while True:
            if not sock.recv(65536):
                return True
    except BlockingIOError:
        return False
    finally:
        sock.setblocking(True)


def der_of(pem_file):
    with open(pem_file) as f:
        return ssl.PEM_cert_to_DER_cert(f.read())


def https_get(port, path, cafile, headers=None, method="GET", body=None):
    """cafile None: the certificate is not checked."""
    context = client_context(cafile) if cafile else unverified_context()
    connection = http.client.HTTPSConnection("127.0.0.1", port, timeout=10, context=context)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


class Https(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = temp_folder("kestrune-tls-")
        cls.cert, cls.key = make_certificate(cls.folder, "first", "kestrune-first")
        # The config names the files relative to itself; SIGHUP rereads these names.
        shutil.copy(cls.cert, os.path.join(cls.folder, "cert.pem"))
        shutil.copy(cls.key, os.path.join(cls.folder, "key.pem"))
        cls.config = write_config(cls.folder, "cert.pem", "key.pem")
        cls.service = Service("slow-ring.txt", folder=cls.folder, args=["--config", cls.config])
        cls.port = cls.service.port

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def test_page_api_and_stream_over_tls(self):
        self.assertIn("the page is at https://127.0.0.1:%d/" % self.port, self.service.output())
        status, headers, body = https_get(self.port, "/", self.cert)
        self.assertEqual(status, 200)
        self.assertIn(b"<html", body.lower())
        status, _, body = https_get(self.port, "/healthz", self.cert)
        self.assertEqual((status, json.loads(body)["status"]), (200, "ok"))

        # The class's tests share one service, so the caller ID may have come
        # before this stream opens: from id 0, the stream's window replays it.
        events = EventStream(self.port, last_event_id=0, ssl_context=client_context(self.cert))
        try:
            self.assertEqual(events.status, 200)
            seen = events.events_until(lambda e: e[1] == "event" and e[2]["event"] == "caller-id", timeout=40)
            self.assertEqual(seen[0][1], "snapshot")
        finally:
            events.close()

    def test_tls_1_2_takes_aead_suites_only_in_the_servers_order(self):
        def negotiated(suites):
            context = unverified_context()
            context.maximum_version = ssl.TLSVersion.TLSv1_2
            context.set_ciphers(suites)
            with socket.create_connection(("127.0.0.1", self.port), timeout=10) as raw:
                with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
                    return tls.version(), tls.cipher()[0]

        for cbc in ["ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA-AES256-SHA", "ECDHE-ECDSA-AES128-SHA256",
                    "ECDHE-ECDSA-AES256-SHA384"]:
            with self.subTest(cbc):
                with self.assertRaises(ssl.SSLError):
                    negotiated(cbc)
        # The client's first choice is not the server's.
        self.assertEqual(negotiated("ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384:"
                                    "ECDHE-ECDSA-AES128-GCM-SHA256"), ("TLSv1.2", "ECDHE-ECDSA-AES128-GCM-SHA256"))
        self.assertEqual(https_get(self.port, "/healthz", None)[0], 200)

    def test_every_answer_over_tls_asks_browsers_to_keep_to_https(self):
        for path, status in [("/", 200), ("/api/v1/calls", 200), ("/api/v2/nowhere", 404)]:
            with self.subTest(path):
                got, headers, _ = https_get(self.port, path, None)
                self.assertEqual(got, status)
                self.assertEqual(headers.get("Strict-Transport-Security"), "max-age=31536000")
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as raw:
            with unverified_context().wrap_socket(raw, server_hostname="127.0.0.1") as tls:
                tls.sendall(b"GET /api/v1/stream HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.port)
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = tls.recv(4096)
                    self.assertTrue(chunk, head)
                    head += chunk
        self.assertIn(b"\r\nStrict-Transport-Security: max-age=31536000\r\n", head.split(b"\r\n\r\n")[0] + b"\r\n")

    def test_stalled_handshakes_are_bounded_and_others_go_on(self):
        # Clients that send a ClientHello and nothing more: past the bound on
        # handshakes under way, the oldest are closed for the newer ones.
        bound, over = 128, 40
        hello = client_hello()
        stalled = []
        try:
            for _ in range(bound + over):
                s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                s.sendall(hello)
                # The server's answer, so that the handshakes begin in this order.
                self.assertEqual(s.recv(1, socket.MSG_PEEK), b"\x16")
                stalled.append(s)
            for s in stalled[:over]:
                s.settimeout(10)
                while s.recv(65536):  # the socket's time-out fails the test if it stays open
                    pass
            self.assertEqual([n for n, s in enumerate(stalled[over:], over) if closed_by_peer(s)], [])
            self.assertEqual(https_get(self.port, "/healthz", None)[0], 200)
        finally:
            for s in stalled:
                s.close()

    def test_a_write_from_the_pages_own_https_origin_is_taken_and_its_http_twin_refused(self):
        deadline = time.monotonic() + 40
        calls = []
        while not calls and time.monotonic() < deadline:
            calls = json.loads(https_get(self.port, "/api/v1/calls?limit=1", self.cert)[2])["calls"]
            time.sleep(0.2)
        self.assertTrue(calls, "the scenario stored no call")
        path = "/api/v1/calls/%s/note" % calls[0]["id"]
        note = json.dumps({"note": "over TLS"})
        own = "https://127.0.0.1:%d" % self.port
        for origin, expected in [(own, 200), ("http://127.0.0.1:%d" % self.port, 403)]:
            status, _, _ = https_get(self.port, path, self.cert, method="PUT", body=note,
                                     headers={"Content-Type": "application/json", "Origin": origin})
            self.assertEqual(status, expected, origin)

    def test_page_in_chromium_over_tls(self):
        # The test's certificate is not in the browser's trust store: this
        # browser ignores certificate errors, and the page must still run
        # from the same origin (its script, the API and the stream).
        driver, profile = chromium(1200, 900, extra_flags=["--ignore-certificate-errors"])
        self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
        self.addCleanup(driver.quit)
        driver.get("https://127.0.0.1:%d/" % self.port)
        wait_in_page(driver, "return document.querySelector('%s') !== null" % LINE_1, what="line 1's panel")
        wait_in_page(driver, "return document.getElementById('connection').textContent === 'live'",
                     what="the live stream")
        self.assertTrue(driver.execute_script("return window.isSecureContext"))
        driver.save_screenshot(os.path.join(SCREENSHOTS, "page-https.png"))

    def test_plain_http_on_the_tls_port_is_closed_and_others_go_on(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            received = b""
            while True:
                chunk = s.recv(4096)  # the socket's time-out fails the test if the server holds on
                if not chunk:
                    break
                received += chunk
        self.assertNotIn(b"200 OK", received)
        self.assertEqual(https_get(self.port, "/healthz", self.cert)[0], 200)

    def test_sighup_gives_new_connections_the_new_certificate(self):
        live = os.path.join(self.folder, "cert.pem"), os.path.join(self.folder, "key.pem")
        before = served_certificate(self.port)
        self.assertEqual(before, der_of(self.cert))
        # A keep-alive connection opened before the reload keeps its session.
        kept = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=10, context=client_context(self.cert))
        self.addCleanup(kept.close)
        kept.request("GET", "/healthz")
        first = kept.getresponse()
        first.read()
        self.assertEqual(first.status, 200)

        second_cert, second_key = make_certificate(self.folder, "second", "kestrune-second")
        shutil.copy(second_cert, live[0])
        shutil.copy(second_key, live[1])
        reloads = self.service.output().count("SIGHUP: new connections get")
        self.service.process.send_signal(signal.SIGHUP)
        self.service.wait_for(lambda: self.service.output().count("SIGHUP: new connections get") > reloads,
                              what="the reload")
        self.assertEqual(served_certificate(self.port), der_of(second_cert))
        self.assertEqual(https_get(self.port, "/healthz", second_cert)[0], 200)
        kept.request("GET", "/healthz")
        self.assertEqual(kept.getresponse().status, 200)

        # A bad new pair (here a key of another certificate, then no PEM at
        # all) is refused with its reason, and the working one stays.
        third_cert, third_key = make_certificate(self.folder, "third", "kestrune-third")
        for cert, key, reason in [(second_cert, third_key, "does not belong to the certificate"),
                                  (None, third_key, "no certificate read")]:
            if cert:
                shutil.copy(cert, live[0])
            else:
                with open(live[0], "w") as f:
                    f.write("not a certificate\n")
            shutil.copy(key, live[1])
            refusals = self.service.output().count("keeping the current certificate")
            self.service.process.send_signal(signal.SIGHUP)
            self.service.wait_for(lambda: self.service.output().count("keeping the current certificate") > refusals,
                                  what="the refusal")
            refusal = [line for line in self.service.output().splitlines() if "keeping the current" in line][-1]
            self.assertIn(reason, refusal)
            self.assertEqual(served_certificate(self.port), der_of(second_cert))
        self.assertIsNone(self.service.process.poll())


def dated_certificate(folder, name, not_before, not_after):
    """A self-signed certificate for 127.0.0.1 valid between two times, and
    its key: (cert, key) paths."""
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    certificate = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
                   .public_key(key.public_key()).serial_number(x509.random_serial_number())
                   .not_valid_before(not_before).not_valid_after(not_after)
                   .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                                  critical=False)
                   .sign(key, hashes.SHA256()))
    cert, key_file = os.path.join(folder, name + "-cert.pem"), os.path.join(folder, name + "-key.pem")
    with open(cert, "wb") as f:
        f.write(certificate.public_bytes(serialization.Encoding.PEM))
    with open(key_file, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return cert, key_file


def utc_text(at):
    return at.strftime("%Y-%m-%d %H:%M UTC")


class CertificateDates(unittest.TestCase):
    """Certificates browsers refuse (expired, not yet valid) or soon will."""

    def setUp(self):
        self.folder = temp_folder("kestrune-tls-dates-")
        self.now = datetime.datetime.now(datetime.timezone.utc).replace(second=0, microsecond=0)
        days = datetime.timedelta(days=1)
        self.dates = {
            "expired": (self.now - 30 * days, self.now - 2 * days),
            "not yet valid": (self.now + 2 * days, self.now + 60 * days),
            "expiring": (self.now - 2 * days, self.now + 5 * days),
            "good": (self.now - 2 * days, self.now + 60 * days),
        }

    def certificate(self, kind):
        return dated_certificate(self.folder, kind.replace(" ", "-"), *self.dates[kind])

    def test_a_start_warns_of_a_certificate_browsers_refuse_or_soon_will_and_says_when_it_expires(self):
        warning, info = "<4>", "<6>"
        for kind, priority, says in [
                ("expired", warning, "the certificate expired on %s; browsers will refuse it"
                 % utc_text(self.dates["expired"][1])),
                ("not yet valid", warning, "the certificate is not valid before %s; browsers will refuse it"
                 % utc_text(self.dates["not yet valid"][0])),
                ("expiring", warning, "the certificate expires on %s, in 4 days" % utc_text(self.dates["expiring"][1])),
                ("good", info, "valid until %s" % utc_text(self.dates["good"][1]))]:
            with self.subTest(kind):
                cert, key = self.certificate(kind)
                service = Service(folder=self.folder, journal=True,
                                  args=["--no-demo", "--config", write_config(self.folder, cert, key)])
                try:
                    [line] = [line for line in service.output().splitlines() if "tls_cert" in line]
                    self.assertIn(says, line)
                    self.assertTrue(line.startswith(priority), line)
                    self.assertEqual(https_get(service.port, "/healthz", None)[0], 200)
                finally:
                    service.stop()

    def test_sighup_keeps_the_current_certificate_for_one_browsers_refuse(self):
        good_cert, good_key = self.certificate("good")
        live = os.path.join(self.folder, "cert.pem"), os.path.join(self.folder, "key.pem")
        shutil.copy(good_cert, live[0])
        shutil.copy(good_key, live[1])
        service = Service(folder=self.folder, args=["--no-demo", "--config", write_config(self.folder, *live)])
        try:
            for kind, reason in [("expired", "expired on %s" % utc_text(self.dates["expired"][1])),
                                 ("not yet valid", "not valid before %s" % utc_text(self.dates["not yet valid"][0]))]:
                with self.subTest(kind):
                    cert, key = self.certificate(kind)
                    shutil.copy(cert, live[0])
                    shutil.copy(key, live[1])
                    refusals = service.output().count("keeping the current certificate")
                    service.process.send_signal(signal.SIGHUP)
                    service.wait_for(lambda: service.output().count("keeping the current certificate") > refusals,
                                     what="the refusal")
                    refusal = [line for line in service.output().splitlines() if "keeping the current" in line][-1]
                    self.assertIn(reason, refusal)
                    self.assertEqual(served_certificate(service.port), der_of(good_cert))
            self.assertNotIn("SIGHUP: new connections get", service.output())
        finally:
            service.stop()


class StartErrors(unittest.TestCase):
    def test_unusable_certificates_and_keys_stop_the_start(self):
        folder = temp_folder("kestrune-tls-bad-")
        cert, key = make_certificate(folder, "good", "good")
        _, other_key = make_certificate(folder, "other", "other")
        not_pem = os.path.join(folder, "not.pem")
        with open(not_pem, "w") as f:
            f.write("hello\n")
        missing = os.path.join(folder, "missing.pem")
        fifo = os.path.join(folder, "fifo.pem")  # opening it would wait for a writer
        os.mkfifo(fifo)
        for name, cert_file, key_file, reason in [
                ("certificate a FIFO", fifo, key, "tls_cert %s: not a regular file" % fifo),
                ("key a folder", cert, folder, "tls_key %s: not a regular file" % folder),
                ("missing certificate", missing, key, "tls_cert %s: No such file" % missing),
                ("missing key", cert, missing, "tls_key %s: No such file" % missing),
                ("certificate not PEM", not_pem, key, "no certificate read"),
                ("key not PEM", cert, not_pem, "no private key read"),
                ("key of another certificate", cert, other_key, "does not belong to the certificate")]:
            with self.subTest(name):
                run = subprocess.run([CLI, "serve", "--config", write_config(folder, cert_file, key_file),
                                      "--db", os.path.join(folder, "calls.db"),
                                      "--listen", "127.0.0.1:%d" % free_port()],
                                     capture_output=True, text=True, timeout=30)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(reason, run.stderr)

    def test_off_loopback_without_tls_warns_that_the_token_travels_in_clear(self):
        warning = "without TLS: the access token"
        plain = Service(listen_host="0.0.0.0", args=["--no-demo"])
        try:
            self.assertIn(warning, plain.output())
            self.assertNotIn("Strict-Transport-Security", plain.request("/")[1])
        finally:
            plain.stop()
        folder = temp_folder("kestrune-tls-warn-")
        cert, key = make_certificate(folder, "warn", "warn")
        secure = Service(folder=folder, listen_host="0.0.0.0",
                         args=["--no-demo", "--config", write_config(folder, cert, key)])
        try:
            self.assertNotIn(warning, secure.output())
            self.assertIn("the page is at https://", secure.output())
        finally:
            secure.stop()


if __name__ == "__main__":
    unittest.main()
