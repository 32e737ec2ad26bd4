# SPDX-License-Identifier: Apache-2.0
"""The live page in real headless Chromium (Debian's chromium and
chromium-driver through Selenium) while the service plays a scenario."""

import os
import shutil
import unittest

from selenium.webdriver.common.by import By

from page_support import LINE_1, SCREENSHOTS, TEST_CLOCK, chromium, wait_in_page
from service_support import EventStream, Service, temp_folder

# Line 1's name, in markup that must show as text.
LINE_LABEL = '<img src=x onerror="window.injected=1">Reception'

# Records, in the page, when line 1 first shows the caller's number.
WATCH_CALLER = """
window.callerShownAt = null;
const watch = () => {
  const caller = document.querySelector('%s .caller');
  if (!window.callerShownAt && caller && caller.textContent === '09121234567')
    window.callerShownAt = Date.now();
};
new MutationObserver(watch).observe(document.body, {subtree: true, childList: true, characterData: true});
watch();
""" % LINE_1


class Page(unittest.TestCase):
    """The browser comes up first: on a loaded machine it can take longer to
    start than the scenario waits before its first ring."""

    def setUp(self):
        self.service = None

    def start_service(self):
        config = os.path.join(temp_folder("kestrune-page-lines-"), "serve.toml")
        with open(config, "w") as f:
            f.write("[[line]]\nbox = \"*\"\nline = 1\nlabel = '%s'\ndepartment = \"Front desk\"\n" % LINE_LABEL)
        self.service = Service("slow-ring.txt", args=["--config", config])
        self.base = "http://127.0.0.1:%d/" % self.service.port

    def tearDown(self):
        if self.service:
            self.service.stop()

    def wait(self, driver, script, timeout=20, what="the page"):
        return wait_in_page(driver, script, timeout, what)

    def test_ringing_line_shows_the_caller_and_history_lists_the_call(self):
        driver, profile = chromium(1200, 900)
        events = None
        try:
            self.start_service()
            events = EventStream(self.service.port)
            driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": TEST_CLOCK})
            driver.get(self.base)
            self.wait(driver, "return document.querySelector('%s') !== null" % LINE_1, what="line 1's panel")
            self.assertEqual(driver.find_element(By.ID, "connection").text, "live")
            driver.execute_script(WATCH_CALLER)

            seen = events.events_until(lambda e: e[1] == "event" and e[2]["event"] == "caller-id")
            caller_id_at = seen[-1][2]["at_ms"]
            shown_at = self.wait(driver, "return window.callerShownAt", what="the caller on line 1")
            # Shown after the service had it, while the line still rings.
            self.assertGreaterEqual(shown_at, caller_id_at)
            card = driver.find_element(By.CSS_SELECTOR, LINE_1)
            self.assertEqual(card.get_attribute("data-state"), "ringing")
            self.assertIn("Sara Ahmadi", card.text)
            self.assertEqual(card.find_element(By.CSS_SELECTOR, ".line-label").text, LINE_LABEL + " · Front desk")
            driver.save_screenshot(os.path.join(SCREENSHOTS, "page-ringing.png"))

            events.events_until(lambda e: e[1] == "event" and e[2]["event"] == "hook-on")
            self.wait(driver, """
                const row = document.querySelector('#history tr[data-call-id]');
                return row && row.textContent.includes('09121234567') && row.textContent.includes('answered');
            """, what="the answered call in the history")
            self.wait(driver, "return document.querySelector('%s').dataset.state === 'idle'" % LINE_1,
                      what="line 1 idle again")
            self.assertIn("09121234567", driver.find_element(By.ID, "today").text)
            for where in ("#today", "#history tr[data-call-id]"):
                with self.subTest(where):
                    self.assertIn(LINE_LABEL, driver.find_element(By.CSS_SELECTOR, where + " .line-label").text)
            self.assertEqual(driver.execute_script("return [window.injected, document.querySelectorAll('img').length]"),
                             [None, 0])
            driver.save_screenshot(os.path.join(SCREENSHOTS, "page-history.png"))

            # Local midnight passes: the call leaves "Today" and stays in the history.
            driver.execute_script("""
                const now = new Date();
                testClock.set(new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime() - 1500);""")
            self.assertIn("09121234567", driver.find_element(By.ID, "today").text)
            self.wait(driver, "return document.getElementById('today').textContent === 'No calls today.'",
                      what="today's list empty after midnight")
            self.assertIn("09121234567", driver.find_element(By.ID, "history").text)

            # A busy day: its calls scroll within their box, and the list to
            # call back stays in sight below it.
            layout = driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                Promise.all([import('/state.js'), import('/calls.js')]).then(([{page}, {renderToday}]) => {
                  const start = new Date();
                  for (let i = 0; i < 80; i++)
                    page.today.set('busy-' + i, {id: 'busy-' + i, started_at: new Date(start - i * 60000).toISOString(),
                                                 direction: 'in', number: '0912000' + String(i).padStart(4, '0'),
                                                 result: 'answered', update: 1});
                  renderToday();
                  const box = document.querySelector('.today-box');
                  done([box.clientHeight, box.scrollHeight, window.innerHeight,
                        document.getElementById('callbacks-title').getBoundingClientRect().bottom]);
                });""")
            height, content, viewport, callbacks_bottom = layout
            self.assertLess(height, viewport / 2)
            self.assertGreater(content, height)
            self.assertLess(callbacks_bottom, viewport)
        finally:
            if events:
                events.close()
            driver.quit()
            shutil.rmtree(profile, ignore_errors=True)

    def test_phone_width_and_an_unreachable_service(self):
        driver, profile = chromium(390, 844, phone=True)
        try:
            self.start_service()
            driver.get(self.base)
            self.wait(driver, "return document.querySelector('%s') !== null" % LINE_1, what="line 1's panel")
            # Nothing wider than the screen.
            self.assertEqual(driver.execute_script("return window.innerWidth"), 390)
            self.assertLessEqual(driver.execute_script("return document.documentElement.scrollWidth"), 390)
            driver.save_screenshot(os.path.join(SCREENSHOTS, "page-phone.png"))
            self.service.stop()
            self.wait(driver, "return document.getElementById('connection').className.includes('down')",
                      what="the unreachable service shown")
        finally:
            driver.quit()
            shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
