#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The archive's ingest rate: call updates queued on a local mosquitto, then drained
by one `kestrune archive` into a local PostgreSQL 15, with batches (batch_max 1000)
and with one transaction per update (batch_max 1), in the same run. Also the CPU
each update costs the broker (publish and delivery), the archive and PostgreSQL.

  bench/archive_ingest.py build/bin/kestrune [UPDATES]

Starts its own server and broker in a temporary folder, as the many-sites test does.
The server runs with fsync=off (as in that test): its commits do not wait for the
disk, so the figures are of the work, not of a disk's flushes."""

import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "sites"))
os.environ.setdefault("KESTRUNE_CLI", os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/bin/kestrune")

from sites_support import Archive, Broker, Postgres, free_port, temp_folder, wait_until  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / TICKS


def postgres_pids():
    result = subprocess.run(["pgrep", "-u", "nobody", "-x", "postgres"], capture_output=True, text=True)
    return [int(p) for p in result.stdout.split()]


def updates(count, tag):
    template = {"box": "usb-office-box", "slot": 1, "line": 1, "direction": "in", "number": "09121234567",
                "number_standard": "+989121234567", "name": "Sara Ahmadi", "absence": "", "checksum": "valid",
                "caller_date": "12-14 05:00", "waiting": False, "virtual": False,
                "started_at": "2026-12-14T05:00:00.000Z", "answered_at": None, "ended_at": None, "rings": 2,
                "result": "ringing", "talk_seconds": 0, "dialled": ""}
    lines = []
    for i in range(count):
        call = dict(template, id="0190f5a0-%04x-7000-8000-%012x" % (tag, i // 4), update=i % 4 + 1)
        lines.append(json.dumps(call))
    return [("\n".join(lines[i:i + 20000]) + "\n").encode() for i in range(0, count, 20000)]


def run(cli_folder, pg, broker, dsn_file, batch, count, tag):
    pg.query("TRUNCATE call_updates, calls")
    # One client id for every run: an archive that goes away for good keeps its share
    # of the group's messages queued in its session.
    archive = Archive(cli_folder, "bench", broker.url(), dsn_file, "127.0.0.1:%d" % free_port())
    archive.stop()
    with open(os.path.join(cli_folder, "bench.toml"), "a") as f:
        f.write("batch_max = %d\n" % batch)
    connects = archive.output().count("connected to")  # the output file goes on over restarts
    archive.start()
    wait_until(lambda: archive.output().count("connected to") > connects, 20, "the archive connected")
    archive.process.send_signal(signal.SIGSTOP)  # the broker queues meanwhile
    payload = updates(count, tag)
    broker_before = cpu_seconds([broker.process.pid])
    started = time.monotonic()
    # mosquitto_pub -l (2.0.11) may end before tens of thousands of QoS 1 lines are all
    # out; in chunks every line reaches the broker.
    for chunk in payload:
        subprocess.run(["mosquitto_pub", "-p", str(broker.port), "-q", "1", "-t", "kestrune/bench/calls", "-l"],
                       input=chunk, check=True)
    publish_seconds = time.monotonic() - started
    broker_publish = cpu_seconds([broker.process.pid]) - broker_before

    pids = postgres_pids()
    before = (cpu_seconds([archive.process.pid]), cpu_seconds([broker.process.pid]), cpu_seconds(pids))
    started = time.monotonic()
    archive.process.send_signal(signal.SIGCONT)
    written = ("kestrune_archive_updates_written_total", "")
    while archive.metrics()[written] < count:
        if time.monotonic() - started > 300:
            raise AssertionError("%d of %d written:\n%s" % (archive.metrics()[written], count, archive.output()[-2000:]))
        time.sleep(0.02)
    seconds = time.monotonic() - started
    batches = archive.metrics()[("kestrune_archive_batches_total", "")]
    after = (cpu_seconds([archive.process.pid]), cpu_seconds([broker.process.pid]), cpu_seconds(postgres_pids()))
    archive.stop()
    assert pg.updates_archived() == count, (pg.updates_archived(), count)
    us = [(a - b) / count * 1e6 for a, b in zip(after, before)]
    print("batch_max %4d: %6d updates in %6.2f s = %7.0f updates/s in %d batches; CPU per update: archive %.1f us, "
          "broker %.1f us delivering (%.1f us taking them in, published at %.0f/s), PostgreSQL (fsync=off) %.1f us"
          % (batch, count, seconds, count / seconds, batches, us[0], us[1], broker_publish / count * 1e6,
             count / publish_seconds, us[2]), flush=True)


def main():
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 40000
    folder, cleanup = temp_folder()
    pg = broker = None
    try:
        pg = Postgres(os.path.join(folder, "pg"))
        broker = Broker(folder)
        dsn_file = os.path.join(folder, "dsn")
        with open(dsn_file, "w") as f:
            f.write(pg.dsn() + "\n")
        first = Archive(folder, "bench", broker.url(), dsn_file)  # makes the tables
        wait_until(lambda: pg.updates_archived() >= 0, 20, "the archive's tables")
        first.stop()
        run(folder, pg, broker, dsn_file, 1000, count, 1)
        run(folder, pg, broker, dsn_file, 1, max(count // 10, 1000), 2)
    finally:
        if broker:
            broker.process.kill()
        if pg:
            pg.stop()
        cleanup()


if __name__ == "__main__":
    main()
