# SPDX-License-Identifier: Apache-2.0
"""The relay fan-out: every event goes to each PC of relay_to in the relay
wire format; a PC that is switched off holds up no other and gets its lines
once it is back."""

import os
import re
import socket
import threading
import time
import unittest

from service_support import Service, free_port, temp_folder

LINE = re.compile(rb"^(.*)(\d{7})\r\n$", re.S)


class Receiver:
    """A relay listener: takes one line per connection, as the DLL's does."""

    def __init__(self, port):
        self.lines = []
        self.server = socket.create_server(("127.0.0.1", port))
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            with connection:
                data = b""
                while True:
                    chunk = connection.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                self.lines.append(data)

    def stop(self):
        self.server.close()


class FanOut(unittest.TestCase):
    def test_two_receivers_one_switched_off(self):
        up_port, down_port = free_port(), free_port()
        folder = temp_folder("kestrune-relay-")
        config = os.path.join(folder, "serve.toml")
        with open(config, "w") as f:
            f.write('relay_to = ["127.0.0.1:%d", "127.0.0.1:%d"]\n' % (up_port, down_port))
        up = Receiver(up_port)
        service = Service("office.txt", folder=folder, args=["--config", config])
        down = None
        try:
            service.wait_for(lambda: len(up.lines) >= 12, what="the events at the running receiver")
            for line in up.lines:
                match = LINE.match(line)
                self.assertIsNotNone(match, line)
                self.assertTrue(match.group(1), line)  # the event record
            # The caller-ID record carries the number as the box sent it.
            self.assertTrue(any(b"09121234567" in line for line in up.lines))

            status, health = service.get_json("/healthz")
            targets = {t["target"]: t for t in health["relay"]}
            off = targets["127.0.0.1:%d" % down_port]
            self.assertEqual(off["state"], "retrying")
            self.assertGreater(off["failures"], 0)
            self.assertEqual(off["sent"], 0)
            self.assertGreater(off["queued"], 0)
            self.assertEqual(off["dropped"], 0)
            status, boxes = service.get_json("/api/v1/boxes")
            self.assertEqual(len(boxes["relay"]), 2)

            # Switched on again: it gets what was queued, in order.
            down = Receiver(down_port)
            service.wait_for(lambda: len(down.lines) >= off["queued"], timeout=45,
                             what="the queued lines at the receiver that came back")
            self.assertEqual([LINE.match(l).group(1) for l in down.lines[:5]],
                             [LINE.match(l).group(1) for l in up.lines[:5]])
        finally:
            service.stop()
            up.stop()
            if down:
                down.stop()


if __name__ == "__main__":
    unittest.main()
