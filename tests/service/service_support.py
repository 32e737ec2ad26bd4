# SPDX-License-Identifier: Apache-2.0
"""Runs `kestrune serve` as a separate process for the service tests, and
talks to it over HTTP and Server-Sent Events on loopback."""

import atexit
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

CLI = os.environ["KESTRUNE_CLI"]
SCENARIOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenarios")


_folders = []
atexit.register(lambda: [shutil.rmtree(folder, ignore_errors=True) for folder in _folders])


def temp_folder(prefix):
    """A temporary folder, removed when the tests end."""
    folder = tempfile.mkdtemp(prefix=prefix)
    _folders.append(folder)
    return folder


def free_port(host="127.0.0.1"):
    """A port free on the address the service will listen on: one free on
    loopback may be taken on another address, and so for the wildcard."""
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Service:
    """One `kestrune serve` process; its stdout and stderr go to files."""

    def __init__(self, scenario=None, folder=None, listen_host="127.0.0.1", args=(), port=None, journal=False):
        """journal: its log in the journal's form, each line with its
        priority ("<4>" a warning, "<6>" information)."""
        self.folder = folder or temp_folder("kestrune-service-")
        self.db = os.path.join(self.folder, "calls.db")
        self.port = port or free_port(listen_host)
        self.listen_host = listen_host
        self.out_path = os.path.join(self.folder, "out-%d.txt" % time.monotonic_ns())
        env = dict(os.environ)
        env.pop("KESTRUNE_SIMULATOR", None)
        if scenario:
            env["KESTRUNE_SIMULATOR"] = os.path.join(SCENARIOS, scenario)
        with open(self.out_path, "wb") as out:
            if journal:
                status = os.fstat(out.fileno())
                env["JOURNAL_STREAM"] = "%d:%d" % (status.st_dev, status.st_ino)
            self.process = subprocess.Popen(
                [CLI, "serve", "--db", self.db, "--listen", "%s:%d" % (listen_host, self.port), *args],
                stdout=out, stderr=subprocess.STDOUT, env=env)
        self.wait_for_output("the page is at")

    def output(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_for_output(self, text, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.output():
                return
            if self.process.poll() is not None:
                raise AssertionError("kestrune serve ended (%s):\n%s" % (self.process.returncode, self.output()))
            time.sleep(0.05)
        raise AssertionError("no %r in time:\n%s" % (text, self.output()))

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode

    # ------------------------------------------------------------ HTTP

    def request(self, path, method="GET", headers=None, host="127.0.0.1", body=None):
        connection = http.client.HTTPConnection(host, self.port, timeout=10)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def get_json(self, path, headers=None):
        status, _, body = self.request(path, headers=headers)
        return status, json.loads(body) if body else None

    def wait_for(self, predicate, timeout=20, what="the condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(0.1)
        raise AssertionError("%s did not come in time:\n%s" % (what, self.output()))

    def calls(self, query=""):
        status, body = self.get_json("/api/v1/calls" + query)
        assert status == 200, (status, body)
        return body

    def wait_for_call(self, result, timeout=40):
        """Waits until the log holds a call with that result; returns it."""
        return self.wait_for(lambda: next((call for call in self.calls()["calls"] if call["result"] == result), None),
                             timeout=timeout, what="a call %s" % result)

    def raw(self, data, read_timeout=5):
        """Sends raw bytes; returns what the service answers until it closes."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=read_timeout) as s:
            s.sendall(data)
            received = b""
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    received += chunk
            except (socket.timeout, ConnectionResetError):
                pass
            return received


def status_of(raw_response):
    match = re.match(rb"HTTP/1\.[01] (\d{3})", raw_response)
    return int(match.group(1)) if match else None


class EventStream:
    """A Server-Sent Events client on a plain socket (TLS with an
    ssl_context), so the tests control when it reads and when it drops."""

    def __init__(self, port, last_event_id=None, headers=None, timeout=10, ssl_context=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        if ssl_context:
            self.sock = ssl_context.wrap_socket(self.sock, server_hostname="127.0.0.1")
        lines = ["GET /api/v1/stream HTTP/1.1", "Host: 127.0.0.1:%d" % port, "Accept: text/event-stream"]
        if last_event_id is not None:
            lines.append("Last-Event-ID: %s" % last_event_id)
        for name, value in (headers or {}).items():
            lines.append("%s: %s" % (name, value))
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.buffer = b""
        head = self._read_until(b"\r\n\r\n")
        self.status = status_of(head)

    def _read_until(self, marker):
        while marker not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the stream closed")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(marker, 1)
        return head

    def next_event(self):
        """The next frame as (id or None, event name, data object); comments
        and retry lines are skipped."""
        while True:
            frame = self._read_until(b"\n\n").decode("utf-8")
            event_id, name, data = None, "message", ""
            for line in frame.split("\n"):
                if line.startswith(":"):
                    continue
                field, _, value = line.partition(":")
                value = value[1:] if value.startswith(" ") else value
                if field == "id":
                    event_id = int(value)
                elif field == "event":
                    name = value
                elif field == "data":
                    data += value
            if data:
                return event_id, name, json.loads(data)

    def events_until(self, predicate, timeout=20):
        deadline = time.monotonic() + timeout
        seen = []
        while time.monotonic() < deadline:
            event = self.next_event()
            seen.append(event)
            if predicate(event):
                return seen
        raise AssertionError("the awaited event did not come; saw %d" % len(seen))

    def close(self):
        self.sock.close()

    def drop(self):
        """A disconnect without a goodbye (RST)."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        self.sock.close()
