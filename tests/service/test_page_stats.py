# SPDX-License-Identifier: Apache-2.0
"""/api/v1/stats and the statistics view in real headless Chromium: the
view's figures, the bars of calls per day and the hour-by-weekday grid agree
with the call log; in Persian a year is shown by Solar Hijri month, each
bucket holding what a plain count of the log finds, with weeks from
Saturday, legible on a phone; questions the API cannot answer are refused."""

import calendar
import datetime
import os
import shutil
import sqlite3
import unittest

from page_support import SCREENSHOTS, chromium, wait_in_page
from service_support import Service


class Statistics(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service("slow-ring.txt")
        cls.service.wait_for_call("answered")
        cls.base = "http://127.0.0.1:%d/" % cls.service.port

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def test_the_view_shows_what_the_log_holds(self):
        driver, profile = chromium(1200, 1100)
        self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
        self.addCleanup(driver.quit)
        driver.get(self.base)
        driver.find_element("css selector", '.view-switch[data-view="stats"]').click()
        figures = wait_in_page(driver, """
            const figures = {};
            for (const node of document.querySelectorAll('#stats-summary .figure'))
              figures[node.dataset.figure] = node.querySelector('dd').textContent;
            return Object.keys(figures).length ? figures : null;""", what="the statistics")

        calls = self.service.calls()["calls"]
        results = [call["result"] for call in calls]
        self.assertEqual(figures["stats.total"], str(len(calls)))
        for result in ["answered", "missed", "outgoing"]:
            self.assertEqual(figures["result." + result], str(results.count(result)), result)

        # The bars hold every call by its result, and the grid counts each
        # call at its weekday and hour (the browser's local time, the offset
        # the page asks with).
        segments = driver.execute_script("""
            return [...document.querySelectorAll('#stats-days rect')].map((r) => r.dataset.kind);""")
        self.assertEqual(sorted(segments), sorted(set(results)))
        expected = {}
        for call in calls:
            day, hour = driver.execute_script(
                "const d = new Date(arguments[0]); return [d.getDay(), d.getHours()];", call["started_at"])
            expected["%d|%d" % (day, hour)] = expected.get("%d|%d" % (day, hour), 0) + 1
        shown = driver.execute_script("""
            const cells = {};
            for (const cell of document.querySelectorAll('#stats-hours rect'))
              if (Number(cell.dataset.value)) cells[cell.dataset.row + '|' + cell.dataset.column] = Number(cell.dataset.value);
            return cells;""")
        self.assertEqual(shown, expected)
        driver.save_screenshot(os.path.join(SCREENSHOTS, "page-stats.png"))

    def test_the_value_axis_stands_on_the_side_where_reading_begins(self):
        # Measured as the browser lays it out: every value tick lies beyond
        # every bar, on the left in English and on the right in Persian.
        for languages, side in [("en-US,en", "left"), ("fa-IR,fa", "right")]:
            with self.subTest(languages):
                driver, profile = chromium(1200, 1100, languages=languages)
                self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
                self.addCleanup(driver.quit)
                driver.get(self.base)
                driver.find_element("css selector", '.view-switch[data-view="stats"]').click()
                boxes = wait_in_page(driver, """
                    const box = (node) => { const b = node.getBoundingClientRect(); return [b.left, b.right]; };
                    const bars = [...document.querySelectorAll('#stats-days rect')].map(box);
                    const ticks = [...document.querySelectorAll('#stats-days .value-tick')].map(box);
                    return bars.length && ticks.length ? {bars, ticks} : null;""", what="the chart")
                bar_left = min(left for left, _ in boxes["bars"])
                bar_right = max(right for _, right in boxes["bars"])
                for left, right in boxes["ticks"]:
                    if side == "left":
                        self.assertLessEqual(right, bar_left)
                    else:
                        self.assertGreaterEqual(left, bar_right)
                driver.save_screenshot(os.path.join(SCREENSHOTS, "page-stats-%s.png" % languages[:2]))

    def test_a_persian_year_by_solar_hijri_month_on_a_phone(self):
        driver, profile = chromium(390, 844, phone=True, languages="fa-IR,fa")
        self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
        self.addCleanup(driver.quit)
        driver.get(self.base)
        driver.find_element("css selector", '.view-switch[data-view="stats"]').click()
        wait_in_page(driver, "return document.querySelector('#stats-hours svg') !== null", what="the statistics")
        driver.execute_script("""
            const period = document.getElementById('stats-period');
            period.value = '365';
            period.dispatchEvent(new Event('change'));""")
        stats = wait_in_page(driver, """
            return import('/state.js').then(({page}) => page.stats && page.stats.bucket === 'month' ? page.stats : null);""",
                             what="the year by month")
        self.assertEqual((stats["calendar"], stats["week_start"]), ("persian", 6))
        self.assertEqual(len(stats["series"]), 12)
        # Every bucket begins on the first day of a Solar Hijri month, local time.
        days = driver.execute_script("""
            const format = new Intl.DateTimeFormat('en-u-ca-persian-nu-latn', {day: 'numeric'});
            return arguments[0].map((bucket) => format.format(new Date(bucket.start)));""", stats["series"])
        self.assertEqual(days, ["1"] * 12)

        # Each bucket holds what a plain count of the log finds between its start and the next.
        def ms(text):
            at = datetime.datetime.strptime(text.replace("Z", "+0000"), "%Y-%m-%dT%H:%M:%S.%f%z" if "." in text
                                            else "%Y-%m-%dT%H:%M:%S%z")
            return calendar.timegm(at.utctimetuple()) * 1000 + at.microsecond // 1000
        bounds = [ms(b["start"]) for b in stats["series"]] + [ms(stats["until"])]
        log = sqlite3.connect("file:%s?mode=ro" % self.service.db, uri=True)
        self.addCleanup(log.close)
        counted = [log.execute("SELECT count(*) FROM calls WHERE started_at >= ? AND started_at < ?",
                               (start, end)).fetchone()[0] for start, end in zip(bounds, bounds[1:])]
        self.assertEqual([b["total"] for b in stats["series"]], counted)
        self.assertGreater(counted[-1], 0)

        # The grid's first row is Saturday's; the charts fit the screen with
        # their texts at their own size.
        self.assertEqual(driver.execute_script("return document.querySelector('#stats-hours rect').dataset.row"), "6")
        layout = driver.execute_script("""
            const sizes = [...document.querySelectorAll('#stats-view .tick')]
              .map((tick) => tick.getBoundingClientRect().height);
            return [document.documentElement.scrollWidth, Math.min(...sizes),
                    document.querySelector('#stats-days svg').getBoundingClientRect().width,
                    document.querySelector('#stats-days svg').viewBox.baseVal.width];""")
        self.assertLessEqual(layout[0], 390)
        self.assertGreaterEqual(layout[1], 10)
        self.assertAlmostEqual(layout[2], layout[3], delta=1)
        driver.save_screenshot(os.path.join(SCREENSHOTS, "page-stats-fa-year-phone.png"))

    def test_questions_that_cannot_be_answered_are_refused(self):
        cases = {
            "bucket=minute": "bucket: expected hour, day, week or month",
            "bucket=month&calendar=julian": "calendar: expected gregorian or persian",
            "bucket=week&week_start=7": "week_start: expected a whole number from 0 to 6",
            "since=2026-12-15&until=2026-12-14": "until must be later than since",
            "since=2000-01-01&until=2026-01-01&bucket=hour": "the range holds more than 10000 buckets",
            "offset=900": "offset: expected a whole number from -840 to 840",
            "line=x": "line: expected a whole number from 0 to 255",
            "colour=red": "unknown parameter 'colour'",
        }
        for query, message in cases.items():
            with self.subTest(query=query):
                status, body = self.service.get_json("/api/v1/stats?" + query)
                self.assertEqual(status, 400)
                self.assertIn(message, body["error"])


if __name__ == "__main__":
    unittest.main()
