# SPDX-License-Identifier: Apache-2.0
"""The programs of examples/, each run as its README says against one
`kestrune serve` on a virtual box: listening off loopback, so the token is
needed, and publishing to a mosquitto broker for the Home Assistant
automations."""

import fnmatch
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

import jinja2

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
import page_support  # noqa: E402
import service_support  # noqa: E402
import yaml  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
C_HOST = os.environ["KESTRUNE_EXAMPLE_C_HOST"]
LATE_CALLER = "Negar Rahimi"  # the scenario's call that comes after the clients connect


class Broker:
    """mosquitto on a free loopback port, and a subscriber that keeps every
    message of the site (topic, payload) in a file."""

    def __init__(self, folder):
        self.port = service_support.free_port()
        config = os.path.join(folder, "mosquitto.conf")
        with open(config, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\nset_tcp_nodelay true\n" % self.port)
        self.log = open(os.path.join(folder, "mosquitto.log"), "wb")
        self.process = subprocess.Popen(["mosquitto", "-c", config], stdout=self.log, stderr=subprocess.STDOUT)
        self.messages_path = os.path.join(folder, "messages.txt")
        self.messages = open(self.messages_path, "wb")
        deadline = time.monotonic() + 10
        while True:
            self.subscriber = subprocess.Popen(
                ["mosquitto_sub", "-p", str(self.port), "-t", "kestrune/office/#", "-v", "-N", "-F", "%t %p\n"],
                stdout=self.messages, stderr=subprocess.DEVNULL)
            time.sleep(0.2)
            if self.subscriber.poll() is None:
                break
            if time.monotonic() > deadline:
                raise AssertionError("mosquitto did not start")

    def received(self):
        with open(self.messages_path, encoding="utf-8") as f:
            return [tuple(line.rstrip("\n").split(" ", 1)) for line in f if " " in line]

    def stop(self):
        for process in (self.subscriber, self.process):
            process.terminate()
            process.wait(timeout=10)
        self.messages.close()
        self.log.close()


class Examples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = service_support.temp_folder("kestrune-examples-")
        cls.broker = Broker(cls.folder)
        config = os.path.join(cls.folder, "kestrune.toml")
        with open(config, "w") as f:
            f.write('[mqtt]\nurl = "mqtt://127.0.0.1:%d"\nsite = "office"\n' % cls.broker.port)
        cls.service = service_support.Service(scenario=os.path.join(HERE, "examples.txt"), folder=cls.folder,
                                              listen_host="0.0.0.0", args=("--config", config))
        with open(os.path.join(cls.folder, "api-token")) as f:
            cls.token = f.read().strip()
        cls.url = "http://127.0.0.1:%d" % cls.service.port
        cls.environment = dict(os.environ, KESTRUNE_TOKEN=cls.token)
        cls.service.wait_for(lambda: len(cls.service_calls()) >= 2, what="the first two calls")
        # The clients of the stream connect now, before the scenario's late
        # call, which only the stream can bring them.
        cls.follower_out = open(os.path.join(cls.folder, "follower.txt"), "w+")
        cls.follower = subprocess.Popen(
            [sys.executable, os.path.join(EXAMPLES, "python", "kestrune_client.py"), "--url", cls.url,
             "--limit", "0", "--follow"], env=cls.environment, stdout=cls.follower_out, stderr=subprocess.STDOUT)
        cls.page_port = service_support.free_port()
        cls.page_server = subprocess.Popen(
            [sys.executable, os.path.join(EXAMPLES, "javascript", "serve.py"),
             "--listen", "127.0.0.1:%d" % cls.page_port, "--service", cls.url],
            env=cls.environment, stdout=subprocess.PIPE, text=True)
        assert "the page is at" in cls.page_server.stdout.readline()
        cls.driver, cls.profile = page_support.chromium(1000, 700)
        cls.driver.get("http://127.0.0.1:%d/" % cls.page_port)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)
        for process in (cls.follower, cls.page_server):
            process.terminate()
            process.wait(timeout=10)
        cls.page_server.stdout.close()
        cls.follower_out.close()
        cls.service.stop()
        cls.broker.stop()

    @classmethod
    def wait_for_late_call(cls):
        cls.service.wait_for(lambda: any(c["name"] == LATE_CALLER and c["ended_at"] for c in cls.service_calls()),
                             timeout=40, what="the late call's end")

    @classmethod
    def service_calls(cls):
        status, body = cls.service.get_json("/api/v1/calls", headers={"Authorization": "Bearer " + cls.token})
        assert status == 200, (status, body)
        return body["calls"]

    def run_example(self, *command, timeout=60):
        result = subprocess.run(command, env=self.environment, capture_output=True, text=True, timeout=timeout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout

    def test_curl_session(self):
        if not shutil.which("jq"):
            self.fail("jq is not installed (scripts/bootstrap test installs it)")
        out = self.run_example(os.path.join(EXAMPLES, "curl", "session.sh"), self.url)
        self.assertIn('"calls":[', out)
        self.assertIn("Reza Karimi", out)  # the missed call, in the CSV and the list to call back
        self.assertIn('"unreturned":[', out)
        self.assertIn("event: snapshot", out)
        self.assertIn("called back, all fine", [call.get("note") for call in self.service_calls()])
        self.assertNotIn(self.token, out)

    def test_python_client_lists_and_follows(self):
        client = os.path.join(EXAMPLES, "python", "kestrune_client.py")
        listed = self.run_example(sys.executable, client, "--url", self.url, "--limit", "1", "--result", "missed")
        self.assertEqual(len(listed.splitlines()), 1, listed)
        self.assertIn("missed", listed)
        self.wait_for_late_call()

        def followed():
            self.follower_out.seek(0)
            return self.follower_out.read()
        # Every update of the late call, in order, the last one ending it missed.
        text = self.service.wait_for(lambda: " missed " in followed() and followed(), what="the followed update")
        late = [line for line in text.splitlines() if LATE_CALLER in line]
        self.assertTrue(late and " missed " in late[-1], text)
        updates = [int(line.rsplit("update ", 1)[1].rstrip(")")) for line in late]
        self.assertEqual(updates, sorted(set(updates)), text)

    def test_eventsource_page_behind_its_server(self):
        self.wait_for_late_call()
        rows = page_support.wait_in_page(
            self.driver, "const t = [...document.querySelectorAll('#calls tr')].map(r => r.textContent);"
                         "return t.some(x => x.includes(%r) && x.includes('missed')) && t;" % LATE_CALLER,
            timeout=20, what="the late call in the table")
        self.assertTrue(any("Sara Ahmadi" in row and "answered" in row for row in rows), rows)
        self.assertEqual(self.driver.execute_script("return document.getElementById('status').textContent"), "live")
        self.assertNotIn(self.token, self.driver.page_source)

    def test_home_assistant_automations_fire_on_the_sites_messages(self):
        with open(os.path.join(EXAMPLES, "home-assistant", "automations.yaml")) as f:
            automations = {automation["id"]: automation for automation in yaml.safe_load(f)}
        self.wait_for_late_call()
        templates = jinja2.Environment()

        def fired(automation):
            """The messages that fire the automation, and what its action says
            for each, as Home Assistant's MQTT trigger and templates work."""
            messages = []
            for topic, payload in self.broker.received():
                for trigger in automation["trigger"]:
                    if not fnmatch.fnmatchcase(topic, trigger["topic"].replace("+", "*")):
                        continue
                    try:
                        value = json.loads(payload)
                    except ValueError:
                        continue
                    if templates.from_string(trigger["value_template"]).render(value_json=value) != trigger["payload"]:
                        continue
                    variables = {"trigger": {"payload_json": value}}
                    if all(templates.from_string(c["value_template"]).render(variables) == "True"
                           for c in automation.get("condition", [])):
                        data = automation["action"][0]["data"]
                        messages.append(tuple(" ".join(templates.from_string(data[k]).render(variables).split())
                                              for k in ("title", "message")))
            return messages

        # Line states are live, not kept for the broker: the late call's,
        # long after the service connected, is certain to be published.
        ringing = fired(automations["kestrune_office_ringing"])
        self.assertIn(("Line 1 is ringing", LATE_CALLER), ringing)
        self.assertFalse([m for m in ringing if m[1] in ("", "None")], ringing)
        missed = fired(automations["kestrune_office_missed"])
        self.assertEqual(missed, [("Missed call", "Reza Karimi on line 2"),
                                  ("Missed call", LATE_CALLER + " on line 1")])

    def test_c_host_plays_a_scenario(self):
        # A host of its own: the service holds the load guard of this suite's name.
        environment = dict(self.environment, KESTRUNE_LOAD_GUARD=os.environ["KESTRUNE_LOAD_GUARD"] + "-c-host")
        result = subprocess.run([C_HOST, os.path.join(HERE, "examples.txt")], env=environment,
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        out = result.stdout
        self.assertIn("library %s, header" % self.service_version(), out)
        self.assertIn('caller 09121234567 (09121234567) "Sara Ahmadi"', out)
        self.assertIn("box 1 line 2: missed call", out)
        self.assertIn("off hook", out)

    def service_version(self):
        out = subprocess.run([service_support.CLI, "--version"], capture_output=True, text=True).stdout
        return out.split()[1]


if __name__ == "__main__":
    unittest.main()
