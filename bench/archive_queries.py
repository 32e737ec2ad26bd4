#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The README's archive queries over a million archived calls: each one's execution
time (PostgreSQL's own, from EXPLAIN ANALYZE: the median of 5 runs after one to warm
the cache) and the indexes its plan reads. The schema is the archive's own (a
`kestrune archive` makes it); the calls are written straight into its tables.

  bench/archive_queries.py build/bin/kestrune [CALLS]

Starts its own PostgreSQL 15 (fsync=off, as the many-sites test runs it; queries
read, so syncs do not enter their figures) and broker in a temporary folder."""

import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "sites"))
os.environ.setdefault("KESTRUNE_CLI", os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/bin/kestrune")

from sites_support import (README_QUERIES, Archive, Broker, Postgres, fill_calls, plan_nodes,  # noqa: E402
                           temp_folder, wait_until)


def main():
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    folder, cleanup = temp_folder()
    pg = None
    try:
        pg = Postgres(os.path.join(folder, "pg"))
        broker = Broker(folder)
        dsn_file = os.path.join(folder, "dsn")
        with open(dsn_file, "w") as f:
            f.write(pg.dsn() + "\n")
        archive = Archive(folder, "archive-schema", broker.url(), dsn_file)
        # Every migration commits in one transaction with the first.
        wait_until(lambda: pg.updates_archived() >= 0, 30, "the archive's schema")
        archive.stop()
        started = time.monotonic()
        fill_calls(pg, count)
        print("%d calls written and analysed in %.1f s; %s missed calls, %s of them unreturned" % (
            count, time.monotonic() - started, pg.query("SELECT count(*) FROM calls WHERE result = 'missed'")[0][0],
            pg.query("SELECT count(*) FROM unreturned_missed_calls")[0][0]))
        print("| query | SQL | indexes read | rows | execution time (median of 5) |")
        print("|---|---|---|---|---|")
        for what, sql in README_QUERIES.items():
            times, plan = [], None
            for run in range(6):
                result = json.loads("".join(r[0] for r in pg.query("EXPLAIN (ANALYZE, FORMAT JSON) " + sql)))[0]
                plan = result["Plan"]
                if run:
                    times.append(result["Execution Time"])
            indexes = sorted({n["Index Name"] for n in plan_nodes(plan) if "Index Name" in n})
            seq = [n for n in plan_nodes(plan) if n["Node Type"] == "Seq Scan" and n.get("Relation Name") == "calls"]
            print("| %s | `%s` | %s%s | %d | %.2f ms |" % (what, sql, ", ".join(indexes) or "none",
                                                          " (and a scan of every call)" if seq else "",
                                                          plan["Actual Rows"], statistics.median(times)))
        broker.process.kill()
    finally:
        if pg:
            pg.stop()
        cleanup()


if __name__ == "__main__":
    main()
