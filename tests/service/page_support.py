# SPDX-License-Identifier: Apache-2.0
"""Real headless Chromium (Debian's chromium and chromium-driver through
Selenium) for the page's tests."""

import os
import shutil
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service as DriverService

SCREENSHOTS = os.environ.get("KESTRUNE_SCREENSHOT_DIR", tempfile.gettempdir())
LINE_1 = '[data-line="usb-office-box|1"]'

# A clock the test sets, from before the page's own script runs:
# window.testClock.set(ms) makes Date.now() and new Date() read ms from then
# on, moving on in step with the real clock.
TEST_CLOCK = """
(() => {
  const RealDate = Date;
  let offset = 0;
  class TestDate extends RealDate {
    constructor(...args) { if (args.length) super(...args); else super(RealDate.now() + offset); }
    static now() { return RealDate.now() + offset; }
  }
  window.Date = TestDate;
  window.testClock = { set(ms) { offset = ms - RealDate.now(); } };
})();
"""


def chromium(width, height, phone=False, languages=None, extra_flags=()):
    profile = tempfile.mkdtemp(prefix="kestrune-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--window-size=%d,%d" % (width, height), *extra_flags]:
        options.add_argument(flag)
    if languages:
        options.add_argument("--lang=" + languages.split(",")[0])
        options.add_experimental_option("prefs", {"intl.accept_languages": languages})
    if phone:
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": width, "height": height, "pixelRatio": 2.0, "touch": True}})
    driver = webdriver.Chrome(service=DriverService(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    return driver, profile


def wait_in_page(driver, script, timeout=20, what="the page"):
    """The script's first truthy value; a screenshot and a failure if none comes."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = driver.execute_script(script)
        if value:
            return value
        time.sleep(0.05)
    driver.save_screenshot(os.path.join(SCREENSHOTS, "page-failed.png"))
    raise AssertionError("%s did not come in time" % what)
