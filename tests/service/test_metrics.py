# SPDX-License-Identifier: Apache-2.0
"""GET /metrics of a running `kestrune serve`, parsed as the Prometheus text
format (0.0.4) and checked against the call log, /healthz, the open streams
and a relay receiver after a scenario; the access rules of the API."""

import os
import re
import subprocess
import unittest

from service_support import CLI, EventStream, Service, free_port, temp_folder
from test_relay import Receiver

SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)",?')


def parse(text):
    """{family: type} and {(name, ((label, value), ...)): value}; fails on a
    sample before its family's TYPE line or a malformed line."""
    types, samples, current = {}, {}, None
    for line in text.splitlines():
        if line.startswith("# HELP "):
            current = line.split(" ")[2]
        elif line.startswith("# TYPE "):
            _, _, name, kind = line.split(" ")
            assert name == current, line
            types[name] = kind
        else:
            match = SAMPLE.match(line)
            assert match, line
            name, labels, value = match.groups()
            family = re.sub(r"_(bucket|sum|count)$", "", name) if types.get(current) == "histogram" else name
            assert family == current, "%s outside its family" % name
            pairs = tuple((k, v.replace('\\"', '"').replace("\\n", "\n").replace("\\\\", "\\"))
                          for k, v in LABEL.findall(labels or ""))
            samples[(name, pairs)] = float(value)
    return types, samples


class Metrics(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.receiver = Receiver(free_port())
        folder = temp_folder("kestrune-metrics-")
        config = os.path.join(folder, "serve.toml")
        with open(config, "w") as f:
            f.write('relay_to = ["127.0.0.1:%d"]\n' % cls.receiver.server.getsockname()[1])
        cls.service = Service("slow-ring.txt", folder=folder, args=["--config", config])
        cls.service.wait_for_call("answered")

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.receiver.server.close()

    def scrape(self):
        status, headers, body = self.service.request("/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/plain; version=0.0.4; charset=utf-8")
        return parse(body.decode("utf-8"))

    def test_figures_agree_with_the_log_and_the_service(self):
        stream = EventStream(self.service.port)
        self.addCleanup(stream.close)
        stream.next_event()  # the snapshot: the stream is open
        relayed = self.service.wait_for(lambda: len(self.receiver.lines), what="relayed events")
        # The scenario's call over: nothing changes between the scrape and the reads below.
        self.service.wait_for(lambda: any(call["ended_at"] for call in self.service.calls()["calls"]),
                              what="the call ended")
        types, samples = self.scrape()

        updates = {}
        for call in self.service.calls()["calls"]:
            _, body = self.service.get_json("/api/v1/calls/%s/updates" % call["id"])
            for update in body["updates"]:
                updates[update["result"]] = updates.get(update["result"], 0) + 1
        _, health = self.service.get_json("/healthz")
        relay_target = "127.0.0.1:%d" % self.receiver.server.getsockname()[1]
        commits = samples[("kestrune_call_log_commit_seconds_count", ())]
        for name, kind in [("kestrune_call_updates_total", "counter"), ("kestrune_events_total", "counter"),
                           ("kestrune_stream_clients", "gauge"), ("kestrune_stream_dropped_clients_total", "counter"),
                           ("kestrune_call_log_pending", "gauge"), ("kestrune_relay_sent_total", "counter"),
                           ("kestrune_relay_dropped_total", "counter"),
                           ("kestrune_call_log_commit_seconds", "histogram")]:
            self.assertEqual(types.get(name), kind, name)
        # Every result from the start, those not seen yet at 0; a call counted once, when it ends.
        results = {"ringing": 0, "answered": 0, "missed": 0, "outgoing": 0, "interrupted": 0}
        by_result = {dict(k[1])["result"]: v for k, v in samples.items() if k[0] == "kestrune_call_updates_total"}
        self.assertEqual(by_result, dict(results, **updates))
        ended = dict(results)
        for call in self.service.calls()["calls"]:
            if call["ended_at"]:
                ended[call["result"]] += 1
        self.assertGreater(ended["answered"], 0)
        self.assertEqual({dict(k[1])["result"]: v for k, v in samples.items() if k[0] == "kestrune_calls_total"},
                         ended)
        self.assertEqual(types.get("kestrune_calls_total"), "counter")
        version = subprocess.run([CLI, "--version"], check=True, capture_output=True, text=True).stdout.split()[1]
        self.assertEqual(types.get("kestrune_build_info"), "gauge")
        self.assertEqual([(k, v) for k, v in samples.items() if k[0] == "kestrune_build_info"],
                         [(("kestrune_build_info", (("version", version),)), 1)])
        for key, expected in [(("kestrune_stream_clients", ()), 1),
                              (("kestrune_stream_dropped_clients_total", ()), 0),
                              (("kestrune_call_log_pending", ()), 0),
                              (("kestrune_relay_dropped_total", (("target", relay_target),)), 0)]:
            self.assertEqual(samples[key], expected, key)
        # Counted before the scrape, so at most what /healthz and the
        # receiver saw afterwards.
        self.assertGreater(samples[("kestrune_events_total", ())], 0)
        self.assertLessEqual(samples[("kestrune_events_total", ())], health["events"])
        sent = samples[("kestrune_relay_sent_total", (("target", relay_target),))]
        self.assertGreaterEqual(sent, relayed)
        self.assertLessEqual(sent, len(self.receiver.lines))
        # One commit per group of updates: at least one, at most one per update.
        self.assertGreaterEqual(commits, 1)
        self.assertLessEqual(commits, sum(updates.values()))
        buckets = sorted(((float(dict(k[1])["le"]), v) for k, v in samples.items()
                          if k[0] == "kestrune_call_log_commit_seconds_bucket"))
        self.assertEqual(buckets[-1], (float("inf"), commits))
        self.assertEqual([v for _, v in buckets], sorted(v for _, v in buckets))
        self.assertNotIn(("kestrune_mqtt_outbox_depth", ()), samples)  # no [mqtt]: no broker figures

    def test_parameters_are_refused(self):
        self.assertEqual(self.service.request("/metrics?x=1")[0], 400)


class Access(unittest.TestCase):
    def test_off_loopback_a_token_is_required(self):
        service = Service(listen_host="0.0.0.0", args=["--no-demo"])
        try:
            with open(os.path.join(service.folder, "api-token")) as f:
                token = f.read().strip()
            for headers, expected in [({}, 401), ({"Authorization": "Bearer " + "0" * 64}, 401),
                                      ({"Authorization": "Bearer " + token}, 200)]:
                self.assertEqual(service.request("/metrics", headers=headers)[0], expected, headers)
        finally:
            service.stop()


if __name__ == "__main__":
    unittest.main()
