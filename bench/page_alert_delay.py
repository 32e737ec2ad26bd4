#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""How long a caller takes to reach the person at the page: from the moment
`kestrune serve` takes a caller-ID event (the event's `at_ms` on the stream) to
the desktop notification the live page makes for it, in real headless
Chromium with notifications granted. A virtual box rings CALLS times, each
caller with a name of its own, so every notification is paired with its event.

  bench/page_alert_delay.py build/bin/kestrune [CALLS]

Both times are read from the same machine's clock; the figure includes the
stream, the browser's event loop and the page's own work, as a person sees it."""

import os
import shutil
import statistics
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "service"))
os.environ.setdefault("KESTRUNE_CLI", os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/bin/kestrune")

from page_support import chromium, wait_in_page  # noqa: E402
from service_support import EventStream, Service  # noqa: E402

# Every notification the page makes, with the wall-clock time it was made.
RECORD_NOTIFICATIONS = """
window.notified = [];
const BrowserNotification = window.Notification;
window.Notification = function (title, options) {
  window.notified.push({body: options && options.body, at_ms: Date.now()});
  return new BrowserNotification(title, options);
};
Object.defineProperty(window.Notification, 'permission', {get: () => BrowserNotification.permission});
window.Notification.requestPermission = (...args) => BrowserNotification.requestPermission(...args);
"""


def scenario(calls):
    """Calls a few seconds apart, each ring followed by its caller ID, then missed."""
    lines = ["plug office usb-office-box", "wait 6s"]
    for n in range(1, calls + 1):
        lines += ["ring office 1", "wait 400ms",
                  'callerid office 1 mdmf number=0912123%04d name="Caller %d"' % (n, n),
                  "wait 1500ms", "ring office 1 2", "wait 1500ms", "missed office 1", "wait 2s"]
    lines.append("wait 60s")
    return "\n".join(lines) + "\n"


def main():
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    folder = tempfile.mkdtemp(prefix="kestrune-alert-bench-")
    path = os.path.join(folder, "alerts.txt")
    with open(path, "w") as f:
        f.write(scenario(calls))
    service = Service(path)
    base = "http://127.0.0.1:%d" % service.port
    events = EventStream(service.port, timeout=60)
    driver, profile = chromium(1200, 900)
    try:
        driver.execute_cdp_cmd("Browser.grantPermissions", {"origin": base, "permissions": ["notifications"]})
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": RECORD_NOTIFICATIONS})
        driver.get(base + "/")
        caller_ids = {}
        while len(caller_ids) < calls:
            _, name, data = events.next_event()
            if name == "event" and data.get("event") == "caller-id":
                caller_ids[data.get("name")] = data["at_ms"]
        wait_in_page(driver, "return window.notified.filter((n) => n.body === 'Caller %d').length > 0" % calls,
                     timeout=30, what="the last caller's notification")
        shown = {}
        for n in driver.execute_script("return window.notified"):
            shown.setdefault(n["body"], n["at_ms"])
        delays = sorted(shown[name] - at for name, at in caller_ids.items() if name in shown)
        missing = calls - len(delays)
        quantiles = statistics.quantiles(delays, n=100, method="inclusive") if len(delays) > 1 else delays * 99
        print("%s, load average %.1f: %d calls, caller-ID event to desktop notification: "
              "p50 %d ms, p99 %d ms, max %d ms%s" % (
                  time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), os.getloadavg()[0], calls,
                  quantiles[49], quantiles[98], delays[-1],
                  ", %d without a notification" % missing if missing else ""))
    finally:
        events.close()
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        service.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
