# SPDX-License-Identifier: Apache-2.0
"""What `kestrune serve` logs: the journal's form when its stderr is the
journal's stream, the terminal's otherwise; the levels; callers' numbers and
names only when asked; the access token only on a terminal."""

import http.client
import json
import os
import pty
import re
import select
import signal
import subprocess
import time
import unittest

from service_support import CLI, SCENARIOS, free_port, temp_folder

# Every number and name that office.txt's three calls carry.
OFFICE_CALLERS = ["09121234567", "Sara Ahmadi", "02188881234", "Reza Karimi", "02144556677"]
CLOCK = re.compile(r"\d\d:\d\d:\d\d")


def ended_calls(port):
    """The calls that ended, as the API lists them; None until it serves."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        connection.request("GET", "/api/v1/calls", headers={"Authorization": "Bearer none"})
        response = connection.getresponse()
        body = response.read()
    except OSError:
        return None
    finally:
        connection.close()
    if response.status == 401:  # off loopback: serving is all that is asked
        return []
    if response.status != 200:
        return None
    return [call for call in json.loads(body)["calls"] if call["result"] in ("answered", "missed", "outgoing")
            and call.get("ended_at")]


def run_serve(journal=False, config=None, args=(), scenario="office.txt", listen_host="127.0.0.1",
              calls=0, contacts=()):
    """Runs serve with stderr (and stdout) in a file until `calls` calls have
    ended (0: until the page's address is out), stops it and returns what it
    wrote. With journal=True, JOURNAL_STREAM names that file as systemd names
    the journal's stream. contacts: (name, number) pairs put in the phone book
    first."""
    folder = temp_folder("kestrune-logging-")
    for name, number in contacts:
        subprocess.run([CLI, "contacts", "add", name, number, "--db", os.path.join(folder, "calls.db")],
                       check=True, capture_output=True)
    command = [CLI, "serve", "--db", os.path.join(folder, "calls.db"),
               "--listen", "%s:%d" % (listen_host, free_port(listen_host)), *args]
    if config is not None:
        path = os.path.join(folder, "serve.toml")
        with open(path, "w") as f:
            f.write(config)
        command += ["--config", path]
    env = dict(os.environ)
    env.pop("JOURNAL_STREAM", None)
    env["KESTRUNE_SIMULATOR"] = os.path.join(SCENARIOS, scenario)
    out_path = os.path.join(folder, "stderr.txt")
    with open(out_path, "wb") as out:
        if journal:
            status = os.fstat(out.fileno())
            env["JOURNAL_STREAM"] = "%d:%d" % (status.st_dev, status.st_ino)
        process = subprocess.Popen(command, stdout=out, stderr=out, env=env)

    def output():
        with open(out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    port = int(command[command.index("--listen") + 1].rsplit(":", 1)[1])
    try:
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline and process.poll() is None:
            ended = ended_calls(port)
            if ended is not None and len(ended) >= calls:
                break
            time.sleep(0.1)
        else:
            raise AssertionError("serve did not get there:\n" + output())
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        process.wait(timeout=20)
    return output()


class JournalForm(unittest.TestCase):
    def test_every_line_carries_its_priority_and_no_time(self):
        output = run_serve(journal=True, calls=3)
        lines = output.splitlines()
        self.assertTrue(lines)
        for line in lines:
            self.assertRegex(line, r"^<[3467]>", line)
            self.assertNotRegex(line, CLOCK, line)
            self.assertNotIn("kestrune serve:", line)  # the journal names the program itself
        self.assertIn("<6>the page is at", output)
        self.assertRegex(output, r"<6>line 1  in   answered")
        self.assertIn("<6>stopping (SIGTERM)", output)

    def test_a_terminal_gets_the_readable_form(self):
        output = run_serve(calls=3)
        self.assertIn("kestrune serve: the page is at", output)
        self.assertRegex(output, r"(?m)^\d\d:\d\d:\d\d\.\d{3}  line 1  in   answered")
        self.assertNotRegex(output, r"(?m)^<\d>")

    def test_levels_from_the_command_line_win_over_the_file(self):
        cases = [
            ("warning on the command line", {"args": ["--log-level", "warning"], "config": 'log_level = "debug"\n'},
             [], ["<6>", "<7>"]),
            ("debug in the file", {"config": 'log_level = "debug"\n'}, ["<6>the page is at", "<7>"], []),
            ("info unless set", {}, ["<6>the page is at"], ["<7>"]),
        ]
        for name, options, present, absent in cases:
            with self.subTest(name):
                output = run_serve(journal=True, scenario="long-ring.txt", **options)
                for text in present:
                    self.assertIn(text, output)
                for text in absent:
                    self.assertNotIn(text, output)

    def test_the_level_is_checked(self):
        result = subprocess.run([CLI, "serve", "--log-level", "loud"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertIn("--log-level: expected error, warning, info or debug", result.stderr)


class Callers(unittest.TestCase):
    def test_numbers_and_names_only_when_asked(self):
        cases = [
            ("terminal, unset", False, None, (), True),
            ("terminal, log_calls = false", False, "log_calls = false\n", (), False),
            ("journal, unset", True, None, (), False),
            ("journal, log_calls = true", True, "log_calls = true\n", (), True),
            ("journal, --log-calls false over the file", True, "log_calls = true\n", ("--log-calls", "false"), False),
        ]
        for name, journal, config, args, shown in cases:
            with self.subTest(name):
                output = run_serve(journal=journal, config=config, args=args, calls=3,
                                   contacts=[("Office Sara", "0912 123 4567")])
                # The calls themselves are logged either way.
                self.assertRegex(output, r"line 2  in   missed")
                for caller in OFFICE_CALLERS + ["Office Sara"]:
                    (self.assertIn if shown else self.assertNotIn)(caller, output)
                if shown:  # the phone book's name first, the network's beside the number
                    self.assertIn('Office Sara  09121234567  "Sara Ahmadi"', output)


class Token(unittest.TestCase):
    def test_the_token_is_shown_on_a_terminal_only(self):
        # Not on a terminal: its file's place, never the token.
        output = run_serve(journal=True, scenario="long-ring.txt", listen_host="0.0.0.0")
        self.assertIn("access token: the one kept in ", output)
        self.assertNotIn("shown once", output)

        folder = temp_folder("kestrune-logging-")
        master, terminal = pty.openpty()
        env = dict(os.environ, KESTRUNE_SIMULATOR=os.path.join(SCENARIOS, "long-ring.txt"))
        env.pop("JOURNAL_STREAM", None)
        process = subprocess.Popen(
            [CLI, "serve", "--db", os.path.join(folder, "calls.db"), "--listen", "0.0.0.0:%d" % free_port()],
            stdout=terminal, stderr=terminal, env=env)
        os.close(terminal)
        shown = b""
        try:
            deadline = time.monotonic() + 20
            while b"access token (" not in shown and time.monotonic() < deadline:
                if select.select([master], [], [], 0.2)[0]:
                    shown += os.read(master, 65536)
        finally:
            process.send_signal(signal.SIGTERM)
            while process.poll() is None:  # a full terminal must not hold it up
                if select.select([master], [], [], 0.2)[0]:
                    try:
                        os.read(master, 65536)
                    except OSError:
                        break
            process.wait(timeout=20)
            os.close(master)
        with open(os.path.join(folder, "api-token")) as f:
            token = f.read().strip()
        self.assertIn(("access token (shown once, kept in %s/api-token): %s" % (folder, token)).encode(), shown)


if __name__ == "__main__":
    unittest.main()
