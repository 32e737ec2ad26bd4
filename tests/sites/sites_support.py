# SPDX-License-Identifier: Apache-2.0
"""The parts of the many-sites test: a PostgreSQL 15 server in a temporary folder
(run as an unprivileged user, as PostgreSQL refuses root), a mosquitto broker,
sites that play generated scenarios, and archive processes."""

import contextlib
import http.client
import json
import os
import pwd
import shutil
import signal
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time

CLI = os.environ["KESTRUNE_CLI"]
PG_BIN = "/usr/lib/postgresql/15/bin"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("%s did not come in time" % what)


class Postgres:
    """A PostgreSQL server listening only on a unix socket in its own folder."""

    def __init__(self, folder):
        os.makedirs(folder, mode=0o700)
        self.folder = folder
        self.data = os.path.join(folder, "data")
        self.port = free_port()
        self.user = "nobody" if os.geteuid() == 0 else None
        if self.user:
            entry = pwd.getpwnam(self.user)
            os.chown(folder, entry.pw_uid, entry.pw_gid)
        self._run("initdb", "-D", self.data, "-U", "kestrune", "-A", "trust", "--no-sync", "-E", "UTF8")
        self.start()

    def _run(self, tool, *args):
        command = [os.path.join(PG_BIN, tool), *args]
        if self.user:
            command = ["runuser", "-u", self.user, "--", *command]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=self.folder,
                                text=True)
        if result.returncode != 0:
            raise AssertionError("%s failed:\n%s" % (tool, result.stdout))

    def start(self):
        options = "-k %s -p %d -c listen_addresses='' -c fsync=off" % (self.folder, self.port)
        self._run("pg_ctl", "-D", self.data, "-l", os.path.join(self.folder, "server.log"), "-o", options,
                  "-w", "start")

    def stop(self):
        self._run("pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")

    def dsn(self, password=None):
        text = "host=%s port=%d dbname=postgres user=kestrune" % (self.folder, self.port)
        return text + (" password=%s" % password if password else "")

    def query(self, sql):
        """Rows of tab-separated text."""
        result = subprocess.run([os.path.join(PG_BIN, "psql"), "-h", self.folder, "-p", str(self.port),
                                 "-U", "kestrune", "-d", "postgres", "-At", "-F", "\t", "-c", sql],
                                check=True, capture_output=True, text=True)
        return [line.split("\t") for line in result.stdout.splitlines() if line]

    def updates_archived(self):
        """The number of call updates archived; -1 before the archive made its tables."""
        try:
            return int(self.query("SELECT count(*) FROM call_updates")[0][0])
        except subprocess.CalledProcessError:
            return -1


class Broker:
    """mosquitto on a free loopback port, keeping sessions and messages on disk over a
    restart, with room for the archive's batches in flight, and its packets sent at
    once (set_tcp_nodelay: a lone acknowledgement otherwise waits for the peer's
    delayed ACK)."""

    def __init__(self, folder, tls=None, log_packets=False):
        """`tls`: Certificates for a second listener on `tls_port`; `log_packets`:
        every packet sent and received in broker.log."""
        self.folder = folder
        self.port = free_port()
        self.config = os.path.join(folder, "mosquitto.conf")
        user = pwd.getpwuid(os.geteuid()).pw_name
        with open(self.config, "w") as f:
            f.write("per_listener_settings false\nuser %s\npersistence true\npersistence_location %s/\n"
                    "autosave_interval 1\nlog_dest file %s/broker.log\nlog_type error\nlog_type warning\n"
                    "max_queued_messages 0\nmax_inflight_messages 1000\nallow_anonymous true\n"
                    "set_tcp_nodelay true\n"
                    "listener %d 127.0.0.1\n" % (user, folder, folder, self.port))
            if log_packets:
                f.write("log_type all\n")
            if tls:
                self.tls_port = free_port()
                f.write("listener %d 127.0.0.1\ncafile %s\ncertfile %s\nkeyfile %s\n"
                        % (self.tls_port, tls.ca, tls.cert, tls.key))
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen(["mosquitto", "-c", self.config], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_until(self._open, 10, "the broker's port")

    def _open(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
            return True
        except OSError:
            return False

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=15)

    def url(self):
        return "mqtt://127.0.0.1:%d" % self.port

    def log(self):
        with open(os.path.join(self.folder, "broker.log"), errors="replace") as f:
            return f.read()

    def publish(self, topic, payload):
        subprocess.run(["mosquitto_pub", "-p", str(self.port), "-q", "1", "-t", topic, "-s"],
                       input=payload.encode(), check=True)


class Gate:
    """A TCP relay from a loopback port to the broker that refuses connections while
    closed. mosquitto 2.0.x does not restore shared subscriptions from its persistence
    file, so after a broker restart the sites must not publish before the archives have
    subscribed again; the sites reach the broker through this gate."""

    def __init__(self, broker_port):
        self.broker_port = broker_port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.open = True
        self.sockets = []
        threading.Thread(target=self._accept, daemon=True).start()

    def url(self):
        return "mqtt://127.0.0.1:%d" % self.port

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                if not self.open:
                    raise OSError("closed")
                upstream = socket.create_connection(("127.0.0.1", self.broker_port), timeout=2)
                upstream.settimeout(None)
            except OSError:
                client.close()
                continue
            self.sockets += [client, upstream]
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(source, target):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                target.sendall(data)
        except OSError:
            pass
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def drop(self):
        """Cuts every connection through the gate, as a failing network would."""
        for s in self.sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.sockets = []

    def close(self):
        self.listener.close()


def scenario(calls):
    """A box that rings, is answered, missed, and calls out, `calls` times."""
    lines = ["plug office usb-office-box", "wait 1s"]
    for i in range(calls):
        number = "0912%07d" % (1000 + i)
        if i % 3 == 2:
            lines += ["hook-off office 2", "wait 200ms", "dial office 2 %s" % number, "wait 600ms",
                      "hook-on office 2"]
        else:
            lines += ["ring office 1", "wait 200ms", 'callerid office 1 mdmf number=%s name="Caller %d"' % (number, i),
                      "wait 300ms"]
            lines += ["missed office 1"] if i % 3 == 1 else ["hook-off office 1", "answer office 1", "wait 500ms",
                                                             "hook-on office 1"]
        lines.append("wait 400ms")
    return "\n".join(lines) + "\n"


class Process:
    """A kestrune process with its output in a file."""

    def __init__(self, folder, name, args, env=None):
        self.out_path = os.path.join(folder, name + ".out")
        self.args = args
        self.env = env
        self.process = None
        self.start()

    def start(self):
        with open(self.out_path, "ab") as out:
            self.process = subprocess.Popen([CLI, *self.args], stdout=out, stderr=subprocess.STDOUT,
                                            env=self.env)

    def output(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Site(Process):
    def __init__(self, folder, name, broker_url, calls, guard):
        self.name = name
        self.db = os.path.join(folder, name + ".db")
        scenario_file = os.path.join(folder, name + ".txt")
        with open(scenario_file, "w") as f:
            f.write(scenario(calls))
        config = os.path.join(folder, name + ".toml")
        with open(config, "w") as f:
            f.write('listen = "127.0.0.1:%d"\ndb = "%s"\n[mqtt]\nurl = "%s"\nsite = "%s"\n'
                    'discovery_prefix = ""\n' % (free_port(), self.db, broker_url, name))
        env = dict(os.environ, KESTRUNE_SIMULATOR=scenario_file, KESTRUNE_LOAD_GUARD=guard)
        super().__init__(folder, name, ["serve", "--config", config], env)

    def outbox_depth(self):
        """Messages in the site's outbox, not yet acknowledged by the broker."""
        with contextlib.closing(sqlite3.connect("file:%s?mode=ro" % self.db, uri=True, timeout=10)) as db:
            return db.execute("SELECT count(*) FROM outbox").fetchone()[0]

    def calls(self):
        """The site's own log: every call's latest state, by id."""
        result = subprocess.run([CLI, "calls", "--json", "--limit", "100000", "--db", self.db],
                                check=True, capture_output=True, text=True)
        calls = [json.loads(line) for line in result.stdout.splitlines() if line]
        return {call["id"]: call for call in calls}


class Certificates:
    """A CA of its own and a broker certificate it signed for localhost and 127.0.0.1
    (EC keys: made in a fraction of a second)."""

    def __init__(self, folder, name="ca"):
        self.ca, ca_key = os.path.join(folder, name + ".crt"), os.path.join(folder, name + ".key")
        self.cert, self.key = os.path.join(folder, name + "-broker.crt"), os.path.join(folder, name + "-broker.key")
        csr, ext = os.path.join(folder, name + "-broker.csr"), os.path.join(folder, name + "-broker.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        for command in (["req", "-x509", *ec, "-days", "2", "-subj", "/CN=kestrune-test-ca", "-keyout", ca_key,
                         "-out", self.ca],
                        ["req", *ec, "-subj", "/CN=localhost", "-keyout", self.key, "-out", csr],
                        ["x509", "-req", "-days", "2", "-in", csr, "-CA", self.ca, "-CAkey", ca_key,
                         "-CAcreateserial", "-extfile", ext, "-out", self.cert]):
            subprocess.run(["openssl", *command], check=True, capture_output=True)


class Archive(Process):
    """`metrics`: ADDRESS:PORT for its /metrics; `token_file`: the bearer token's file;
    `ca_file`: the CA of an mqtts:// broker."""

    def __init__(self, folder, name, broker_url, dsn_file, metrics=None, token_file=None, ca_file=None):
        config = os.path.join(folder, name + ".toml")
        with open(config, "w") as f:
            f.write('[mqtt]\nurl = "%s"\nsite = "archive"\n' % broker_url)
            if ca_file:
                f.write('ca_file = "%s"\n' % ca_file)
            f.write('[archive]\ndsn_file = "%s"\ngroup = "archives"\nclient_id = "%s"\n' % (dsn_file, name))
            if metrics:
                f.write('metrics_listen = "%s"\n' % metrics)
                self.metrics_port = int(metrics.rsplit(":", 1)[1])
            if token_file:
                f.write('metrics_token_file = "%s"\n' % token_file)
        super().__init__(folder, name, ["archive", "--config", config])

    def scrape(self, headers=None):
        """(status, body) of GET /metrics through 127.0.0.1."""
        connection = http.client.HTTPConnection("127.0.0.1", self.metrics_port, timeout=5)
        try:
            connection.request("GET", "/metrics", headers=headers or {})
            response = connection.getresponse()
            return response.status, response.read().decode()
        finally:
            connection.close()

    def metrics(self):
        """{(name, labels): value} of the samples /metrics shows."""
        status, body = self.scrape()
        assert status == 200, (status, body)
        return parse_metrics(body)


def parse_metrics(text):
    samples = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            key, value = line.rsplit(" ", 1)
            name, _, labels = key.partition("{")
            samples[(name, labels.rstrip("}"))] = float(value)
    return samples


def temp_folder():
    folder = tempfile.mkdtemp(prefix="kestrune-sites-")
    os.chmod(folder, 0o711)  # the server's user passes through to its own folder
    return folder, lambda: shutil.rmtree(folder, ignore_errors=True)


# The README's queries of the archive, each of which must be served by an index.
README_QUERIES = {
    "calls per site and local day, last week":
        "SELECT * FROM calls_per_site_day WHERE day >= current_date - 7 ORDER BY site, day",
    "unreturned missed calls per site":
        "SELECT site, count(*) FROM unreturned_missed_calls GROUP BY site",
    "one site's unreturned missed calls, newest first":
        "SELECT * FROM unreturned_missed_calls WHERE site = 'bulk-3' ORDER BY started_at DESC LIMIT 50",
    "one party's calls at a site":
        "SELECT * FROM calls WHERE site = 'bulk-2' AND party_key = '+989120000042' ORDER BY started_at DESC",
}


def fill_calls(pg, count, sites=10, parties=None):
    """`count` ended calls over the year before now, written straight into the
    archive's tables as the archive writes them: sites bulk-0.., a party per call out
    of `parties` (count / 10 by default; party N at site bulk-<N mod sites>), two of
    five missed, two answered, one outgoing; Tehran's offset. Then the planner's
    statistics."""
    parties = parties or max(count // 10, 1)
    pg.query("INSERT INTO sites (site) SELECT 'bulk-' || s FROM generate_series(0, %d) s ON CONFLICT DO NOTHING"
             % (sites - 1))
    # A party belongs to one site; results drawn at random (with a fixed seed) of
    # the five kinds below, so every party has some of each.
    pg.query("""
SELECT setseed(0.42);
INSERT INTO calls (call_id, update_seq, site, box, slot, line, direction, number, number_standard, name,
  absence, result, started_at, answered_at, ended_at, rings, talk_seconds, dialled, virtual, party_key,
  party_e164, contact_name, note, utc_offset_minutes, local_day)
SELECT md5('bulk' || i)::uuid, 2, 'bulk-' || (p %% %(sites)d), 'box', 1, 1 + i %% 2,
  CASE WHEN k = 4 THEN 'out' ELSE 'in' END,
  CASE WHEN k = 4 THEN '' ELSE '0912' || lpad(p::text, 7, '0') END,
  CASE WHEN k = 4 THEN '' ELSE '+98912' || lpad(p::text, 7, '0') END,
  'Caller ' || p, '',
  CASE WHEN k = 4 THEN 'outgoing' WHEN k IN (1, 3) THEN 'missed' ELSE 'answered' END,
  at, CASE WHEN k IN (0, 2) THEN at + interval '5 s' END, at + interval '60 s', 2,
  CASE WHEN k IN (0, 2) THEN 55 ELSE 0 END,
  CASE WHEN k = 4 THEN '0912' || lpad(p::text, 7, '0') ELSE '' END, false,
  '+98912' || lpad(p::text, 7, '0'), '+98912' || lpad(p::text, 7, '0'),
  CASE WHEN p %% 3 = 0 THEN 'Contact ' || p END, '', 210,
  ((at AT TIME ZONE 'UTC') + interval '210 minutes')::date
FROM (SELECT i, floor(random() * %(parties)d)::int AS p, floor(random() * 5)::int AS k,
             now() - interval '365 days' * i / %(count)d AS at
      FROM generate_series(1, %(count)d) i) g
""" % {"sites": sites, "parties": parties, "count": count})
    # As the archive's batches and its migration set it.
    pg.query("""
UPDATE calls m SET returned_at = (
  SELECT min(r.started_at) FROM calls r
  WHERE r.site = m.site AND r.party_key = m.party_key AND r.started_at > m.started_at
    AND (r.direction = 'out' OR r.result = 'answered'))
WHERE m.site LIKE 'bulk-%' AND m.result = 'missed' AND m.direction = 'in' AND m.party_key <> ''""")
    pg.query("VACUUM ANALYZE calls")


class LockHolder:
    """A psql session holding `table` in ACCESS EXCLUSIVE mode, so that any write to
    it waits, until release()."""

    def __init__(self, pg, table):
        self.pg = pg
        self.process = subprocess.Popen([os.path.join(PG_BIN, "psql"), "-h", pg.folder, "-p", str(pg.port),
                                         "-U", "kestrune", "-d", "postgres", "-q", "-v", "ON_ERROR_STOP=1"],
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        self.process.stdin.write("BEGIN; LOCK TABLE %s IN ACCESS EXCLUSIVE MODE;\n" % table)
        self.process.stdin.flush()
        wait_until(lambda: pg.query("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                                    "WHERE c.relname = '%s' AND l.mode = 'AccessExclusiveLock' AND l.granted"
                                    % table) == [["1"]], 10, "the lock on " + table)

    def waiting(self):
        """The server processes waiting for the lock."""
        return [row[0] for row in self.pg.query("SELECT pid FROM pg_stat_activity WHERE wait_event_type = 'Lock'")]

    def release(self):
        self.process.stdin.write("ROLLBACK;\n")
        self.process.stdin.close()
        self.process.wait(timeout=15)


def plan_nodes(plan):
    """Every node of an EXPLAIN (FORMAT JSON) plan."""
    yield plan
    for child in plan.get("Plans", []):
        yield from plan_nodes(child)
