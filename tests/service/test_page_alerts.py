# SPDX-License-Identifier: Apache-2.0
"""Alerts on the live page in real headless Chromium: while a line rings the
tab's title, a screen reader's live region and a desktop notification name the
caller, and its panel how long and how often it rang; the title and a
notification say when the service goes and when it is back; notifications are
asked for only by the user's click; a ring sound left on before a reload
waits for a click on its bar; line panels claim nothing while the service is
unreachable."""

import re

import os
import shutil
import unittest

from service_support import EventStream, Service
from page_support import LINE_1, SCREENSHOTS, chromium, wait_in_page

# Records every title and announcement the page shows, and each desktop
# notification it makes (which the browser's own Notification then makes as
# well), from before the page's own script runs, so that nothing is missed
# between looks on a loaded machine.
RECORD_ALERTS = """
window.titlesShown = [];
window.announced = [];
const note = (list, text) => { if (text && list[list.length - 1] !== text) list.push(text); };
new MutationObserver(() => {
  note(window.titlesShown, document.title);
  const announce = document.getElementById('announce');
  if (announce) note(window.announced, announce.textContent);
}).observe(document, {subtree: true, childList: true, characterData: true});
window.shownNotifications = [];
const BrowserNotification = window.Notification;
window.Notification = function (title, options) {
  window.shownNotifications.push({title, body: options && options.body});
  return new BrowserNotification(title, options);
};
Object.defineProperty(window.Notification, 'permission', {get: () => BrowserNotification.permission});
window.Notification.requestPermission = (...args) => BrowserNotification.requestPermission(...args);
"""

# Counts the audio contexts the page makes.
COUNT_AUDIO = """
window.audioContextsMade = 0;
const BrowserAudioContext = window.AudioContext;
window.AudioContext = function (...args) {
  window.audioContextsMade += 1;
  return new BrowserAudioContext(...args);
};
"""


class Alerts(unittest.TestCase):
    def setUp(self):
        self.service = Service("long-ring.txt")
        self.base = "http://127.0.0.1:%d/" % self.service.port

    def tearDown(self):
        self.service.stop()

    def test_a_ringing_line_shows_in_the_title_the_live_region_and_a_notification(self):
        events = EventStream(self.service.port)
        driver, profile = chromium(1200, 900)
        try:
            driver.execute_cdp_cmd("Browser.grantPermissions",
                                   {"origin": self.base.rstrip("/"), "permissions": ["notifications"]})
            driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": RECORD_ALERTS})
            driver.get(self.base)
            wait_in_page(driver, "return document.querySelector('%s') !== null" % LINE_1, what="line 1's panel")
            self.assertEqual(driver.execute_script("return document.getElementById('s-notifications-state').textContent"),
                             "on")

            events.events_until(lambda e: e[1] == "event" and e[2]["event"] == "caller-id")
            wait_in_page(driver, "return window.titlesShown.includes('Ringing: Sara Ahmadi · line 1')",
                         what="the caller in the title")
            self.assertIn("line 1 ringing, Sara Ahmadi", driver.execute_script("return window.announced"))
            self.assertEqual(driver.execute_script("return document.getElementById('announce').getAttribute('aria-live')"),
                             "assertive")
            shown = wait_in_page(driver, """
                const named = window.shownNotifications.filter((n) => n.body === 'Sara Ahmadi');
                return named.length ? named : null;""", what="the notification")
            self.assertEqual(shown[-1], {"title": "Line 1 is ringing", "body": "Sara Ahmadi"})
            # The panel counts the rings and the time since the first.
            wait_in_page(driver, """
                return /^Ringing \\d+:\\d\\d, [2-9] rings$/.test(
                  document.querySelector('%s .state').textContent);""" % LINE_1, what="the rings counted")
            driver.save_screenshot(os.path.join(SCREENSHOTS, "page-alert-ringing.png"))

            events.events_until(lambda e: e[1] == "event" and e[2]["event"] == "hook-off")
            wait_in_page(driver, "return document.title === 'Kestrune: calls'", what="the title back once answered")

            # The service goes, and comes back on the same address.
            self.service.stop()
            wait_in_page(driver, "return document.title === 'Service unreachable · Kestrune'",
                         what="the title saying the service is gone")
            wait_in_page(driver, """return window.shownNotifications.some(
                (n) => n.title === 'The Kestrune service is unreachable')""", what="the notification it is gone")
            driver.save_screenshot(os.path.join(SCREENSHOTS, "page-alert-service-away.png"))
            self.service = Service(folder=self.service.folder, port=self.service.port, args=["--no-demo"])
            wait_in_page(driver, "return document.title === 'Kestrune: calls'", timeout=30,
                         what="the title once the service is back")
            self.assertEqual(driver.execute_script("return window.shownNotifications.slice(-1)[0].title"),
                             "The Kestrune service is back")
        finally:
            events.close()
            driver.quit()
            shutil.rmtree(profile, ignore_errors=True)

    def test_notifications_are_asked_for_only_by_the_button_and_panels_say_unknown_when_unreachable(self):
        driver, profile = chromium(1200, 900)
        try:
            driver.get(self.base)
            wait_in_page(driver, "return document.querySelector('%s') !== null" % LINE_1, what="line 1's panel")
            # Loading the page asked nothing: the permission is still undecided
            # and the button to ask is offered.
            self.assertEqual(driver.execute_script("return Notification.permission"), "default")
            self.assertTrue(driver.execute_script("return !document.getElementById('s-notifications').hidden"))
            self.assertNotEqual(driver.execute_script("return document.querySelector('%s').dataset.state" % LINE_1),
                                "unknown")

            # The ring sound, turned on by its box, is silent after a reload
            # until a click: its bar says so, and no audio is made before.
            bar_shown = "return !document.getElementById('sound-bar').hidden"
            self.assertFalse(driver.execute_script(bar_shown))
            driver.find_element("css selector", "#settings summary").click()
            driver.find_element("id", "s-ring-sound").click()
            wait_in_page(driver, "return document.getElementById('s-ring-sound').checked", what="the box ticked")
            self.assertFalse(driver.execute_script(bar_shown))
            driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": COUNT_AUDIO})
            driver.refresh()
            wait_in_page(driver, "return document.querySelector('%s') !== null" % LINE_1, what="the page reloaded")
            self.assertTrue(driver.execute_script(bar_shown))
            self.assertEqual(driver.execute_script("return document.getElementById('sound-on').textContent"),
                             "Click to turn the ring sound on")
            driver.save_screenshot(os.path.join(SCREENSHOTS, "page-sound-bar.png"))
            self.assertEqual(driver.execute_script("return window.audioContextsMade"), 0)
            driver.find_element("id", "sound-on").click()
            wait_in_page(driver, "return document.getElementById('sound-bar').hidden", what="the bar gone")
            self.assertEqual(driver.execute_script("return window.audioContextsMade"), 1)

            self.service.stop()
            wait_in_page(driver, "return document.querySelector('%s').dataset.state === 'unknown'" % LINE_1,
                         what="line 1 unknown once the service is gone")
            self.assertEqual(driver.execute_script("return document.querySelector('%s .state').textContent" % LINE_1),
                             "unknown")
        finally:
            driver.quit()
            shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
