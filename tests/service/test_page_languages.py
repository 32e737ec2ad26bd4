# SPDX-License-Identifier: Apache-2.0
"""The page in English and Persian, light and dark, in real headless Chromium:
Persian turns it right to left with Solar Hijri dates and the digits the user
chooses; the choices are remembered; axe-core finds no serious or critical
accessibility fault in any view (calls, contacts, statistics) or editor (a
call's note, a contact, a date picker) of any of them, and every control is
reached by the keyboard. In Persian, names and numbers keep their order in
right-to-left lists, every number shows in the chosen digits, the service's
refusals are worded in Persian, and the history's dates are picked in the
Solar Hijri calendar."""

import http.client
import json
import os
import shutil
import tempfile
import unittest
import urllib.parse

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from page_support import LINE_1, SCREENSHOTS, chromium, wait_in_page
from service_support import Service

AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "npm", "node_modules", "axe-core", "axe.min.js")
PERSIAN_DIGITS = "۰۱۲۳۴۵۶۷۸۹"


def persian(text):
    return "".join(PERSIAN_DIGITS[int(c)] if c.isascii() and c.isdigit() else c for c in text)

HISTORY_ROW = "document.querySelector('#history tr[data-call-id]')"


def choose(driver, select_id, value):
    driver.execute_script("""
        const select = document.getElementById(arguments[0]);
        select.value = arguments[1];
        select.dispatchEvent(new Event('change'));""", select_id, value)


class Languages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One answered call in the log, then a quiet line.
        cls.service = Service("slow-ring.txt")
        cls.service.wait_for_call("answered")
        cls.base = "http://127.0.0.1:%d/" % cls.service.port
        cls.call = cls.service.calls()["calls"][0]
        # A contact for the contacts view to list (not the caller's, who stays
        # one to add).
        connection = http.client.HTTPConnection("127.0.0.1", cls.service.port, timeout=10)
        connection.request("POST", "/api/v1/contacts", headers={"Content-Type": "application/json"}, body=json.dumps({
            "name": "رضا کریمی", "organisation": "Karimi Trading", "note": "حسابداری\nafter 10:00",
            "numbers": [{"number": "02188881234", "label": "work"}, {"number": "09357778899", "label": "mobile"}]}))
        status = connection.getresponse().status
        connection.close()
        assert status == 201, status

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def open(self, width=1200, height=900, phone=False, languages="en-US,en"):
        driver, profile = chromium(width, height, phone=phone, languages=languages)
        self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
        self.addCleanup(driver.quit)
        driver.get(self.base)
        wait_in_page(driver, "return %s !== null" % HISTORY_ROW, what="the call in the history")
        return driver

    def date_cell(self, driver):
        return driver.execute_script("return %s.cells[0].textContent" % HISTORY_ROW)

    def test_persian_is_right_to_left_with_solar_hijri_dates_and_the_chosen_digits(self):
        driver = self.open(languages="fa-IR,fa")
        self.assertEqual(driver.execute_script("return document.documentElement.dir"), "rtl")
        self.assertEqual(driver.execute_script("return document.documentElement.lang"), "fa")
        self.assertEqual(driver.execute_script("return document.getElementById('lines-title').textContent"), "خط‌ها")

        # The call's month as the Solar Hijri calendar names it, and not as
        # the Gregorian one does in Persian.
        started = self.call["started_at"]
        hijri_month, gregorian_month = driver.execute_script("""
            const at = new Date(arguments[0]);
            return [new Intl.DateTimeFormat('fa-IR-u-ca-persian', {month: 'short'}).format(at),
                    new Intl.DateTimeFormat('fa-IR-u-ca-gregory', {month: 'short'}).format(at)];""", started)
        self.assertNotEqual(hijri_month, gregorian_month)
        date_text = self.date_cell(driver)
        self.assertIn(hijri_month, date_text)
        self.assertNotIn(gregorian_month, date_text)
        self.assertTrue(any(c in PERSIAN_DIGITS for c in date_text), date_text)
        self.assertFalse(any(c.isascii() and c.isdigit() for c in date_text), date_text)

        # The number keeps its order inside the right-to-left row.
        number = driver.execute_script("return %s.cells[2].querySelector('bdi')" % HISTORY_ROW)
        self.assertEqual(number.get_attribute("dir"), "ltr")
        self.assertEqual(number.text, "".join(PERSIAN_DIGITS[int(d)] for d in "09121234567"))
        driver.save_screenshot(os.path.join(SCREENSHOTS, "page-fa-light.png"))

        choose(driver, "s-digits", "latn")
        date_text = self.date_cell(driver)
        self.assertIn(hijri_month, date_text)
        self.assertFalse(any(c in PERSIAN_DIGITS for c in date_text), date_text)
        self.assertEqual(driver.execute_script("return %s.cells[2].textContent" % HISTORY_ROW), "09121234567")

        # Both choices outlive a reload.
        driver.refresh()
        wait_in_page(driver, "return %s !== null" % HISTORY_ROW, what="the call after a reload")
        self.assertEqual(driver.execute_script("return document.documentElement.dir"), "rtl")
        self.assertFalse(any(c in PERSIAN_DIGITS for c in self.date_cell(driver)))

    def test_every_language_table_has_every_english_text_and_its_plural_forms(self):
        driver = self.open()
        gaps = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            import('/i18n/index.js').then(({default: languages}) => {
              const english = languages.en.texts;
              const gaps = [];
              for (const [code, table] of Object.entries(languages)) {
                const categories = new Intl.PluralRules(table.locale).resolvedOptions().pluralCategories;
                for (const key of Object.keys(english)) {
                  const text = table.texts[key];
                  if (text === undefined) gaps.push(code + ': no ' + key);
                  else if ((typeof text === 'object') !== (typeof english[key] === 'object'))
                    gaps.push(code + ': ' + key + ' has plural forms in one table only');
                  else if (typeof text === 'object')
                    for (const category of categories)
                      if (typeof text[category] !== 'string') gaps.push(code + ': ' + key + ' lacks ' + category);
                }
                for (const key of Object.keys(table.texts))
                  if (!(key in english)) gaps.push(code + ': ' + key + ' is not an English text');
              }
              done(gaps);
            }).catch((e) => done(['the tables did not load: ' + e]));""")
        self.assertEqual(gaps, [])
        # A plural text takes its form from the count, in the chosen digits.
        self.assertEqual(driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            import('/i18n.js').then(({t}) => done([1, 2].map((count) => t('callbacks.called', {count}))));"""),
            ["called once", "called 2 times"])

    def test_a_latin_name_keeps_its_place_in_persian_lists(self):
        driver = self.open(languages="fa-IR,fa")
        wait_in_page(driver, "return document.querySelector('#today li[data-call-id]') !== null", what="today's call")
        # In the DOM's order: the number, isolated left to right, the Persian
        # comma (no middle dot, which reads as a zero), the name isolated in
        # its own direction.
        parts = driver.execute_script("""
            return [...document.querySelector('#today li[data-call-id] .who').childNodes]
              .map((n) => [n.nodeName, n.dir || '', n.textContent]);""")
        self.assertEqual(parts, [["BDI", "ltr", persian("09121234567")], ["#text", "", "، "],
                                 ["BDI", "auto", "Sara Ahmadi"]])
        self.show(driver, "stats")
        top = driver.execute_script("""
            const item = document.querySelector('#stats-top li');
            return [[...item.childNodes].slice(0, 3).map((n) => [n.nodeName, n.dir || '', n.textContent]),
                    getComputedStyle(item.parentNode).listStyleType];""")
        self.assertEqual(top, [[["BDI", "ltr", persian("09121234567")], ["#text", "", "، "],
                                ["BDI", "auto", "Sara Ahmadi"]], "persian"])
        self.assertNotIn("·", driver.execute_script("return document.body.innerText"))

    def test_persian_digits_and_words_in_the_contact_editor_and_the_import_report(self):
        driver = self.open(languages="fa-IR,fa")
        self.show(driver, "contact")
        number = driver.execute_script("return document.querySelector('#cd-numbers .cd-number')")
        self.assertEqual(number.get_attribute("value"), persian("09121234567"))
        self.assertEqual(number.get_attribute("aria-label"), "شمارهٔ ۱")
        self.leave(driver, "contact")

        # Only checked, so that nothing is stored: a good card, and one
        # without a name that the service refuses in its own words.
        folder = tempfile.mkdtemp(prefix="kestrune-import-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        # Its name holds a right-to-left override, which must not turn the report around.
        path = os.path.join(folder, "Office \u202e2.vcf")
        with open(path, "w", encoding="utf-8") as f:
            f.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Nima Rad\r\nTEL:02144556677\r\nEND:VCARD\r\n"
                    "BEGIN:VCARD\r\nVERSION:3.0\r\nTEL:02144556688\r\nEND:VCARD\r\n")
        self.show(driver, "contacts")
        driver.execute_script("document.getElementById('c-dry-run').checked = true")
        driver.find_element("id", "c-file").send_keys(path)
        wait_in_page(driver, "return document.querySelector('#c-import-report .refused li') !== null",
                     what="the import report")
        summary, refusal = driver.execute_script("""
            const report = document.getElementById('c-import-report');
            const item = report.querySelector('.refused li');
            return [report.querySelector('p').textContent,
                    [...item.childNodes].map((n) => [n.nodeName, n.dir || '', n.textContent])];""")
        self.assertTrue(summary.startswith("\u2068Office 2.vcf\u2069 بررسی شد"), summary)
        self.assertIn("۱ افزوده", summary)
        self.assertFalse(any(c.isascii() and c.isdigit() for c in summary.replace("Office 2", "")), summary)
        self.assertEqual(refusal, [["BDI", "auto", "کارت ۲ (سطر ۶)"], ["#text", "", ": "],
                                   ["BDI", "auto", "بدون نام"]])
        driver.save_screenshot(os.path.join(SCREENSHOTS, "page-import-report-fa.png"))

        # The API's refusals: by their code (and the field it names), else
        # by the words of a service that gives no code, else by the status.
        worded = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            import('/http.js').then(({ApiError, errorText}) => done([
              [503, {error: 'the service is starting', code: 'starting'}],
              [400, {error: 'since: after until', code: 'bad_parameter', field: 'since'}],
              [503, {error: 'statistics are being computed for another request', code: 'busy'}],
              [400, {error: 'more than 50 numbers'}], [418, {error: 'a teapot'}], [404, {}],
            ].map(([status, body]) => errorText(new ApiError(status, body))).concat([errorText(new TypeError())])));""")
        self.assertEqual(worded, ["سرویس در حال راه‌اندازی است؛ کمی بعد دوباره بکوشید",
                                  "سرویس مقدار \u2068since\u2069 را نپذیرفت",
                                  "سرویس سرش شلوغ است؛ کمی بعد دوباره بکوشید", "بیش از ۵۰ شماره",
                                  "سرویس درخواست را نپذیرفت (۴۱۸)", "پیدا نشد", "سرویس در دسترس نیست"])

    def test_a_solar_hijri_date_range_asks_for_the_calls_of_those_days(self):
        driver = self.open(languages="fa-IR,fa")
        # Today, picked by the keyboard in both pickers.
        for picker in ["f-since", "f-until"]:
            driver.find_element("css selector", "#%s .date-opener" % picker).click()
            wait_in_page(driver, "return document.activeElement.classList.contains('date-day')",
                         what="the focus on a day")
            ActionChains(driver).send_keys(Keys.ENTER).perform()
            wait_in_page(driver, "return document.querySelector('#%s .date-popup').hidden" % picker,
                         what="the picker closed")
        title, since, until, today, tomorrow = driver.execute_script("""
            const now = new Date();
            return import('/history.js').then(({historyQuery}) => {
              const query = historyQuery();
              return [document.querySelector('#f-since .date-opener').textContent,
                      query.get('since'), query.get('until'),
                      new Date(now.getFullYear(), now.getMonth(), now.getDate()).toISOString(),
                      new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).toISOString()];
            });""")
        self.assertEqual((since, until), (today, tomorrow))
        self.assertEqual(title, driver.execute_script("""
            return new Intl.DateTimeFormat('fa-IR-u-ca-persian-nu-arabext',
                                           {year: 'numeric', month: 'short', day: 'numeric'}).format(new Date());"""))
        wanted = [c["id"] for c in self.service.calls("?" + urllib.parse.urlencode({"since": since, "until": until}))["calls"]]
        self.assertTrue(wanted)
        wait_in_page(driver, """
            return JSON.stringify([...document.querySelectorAll('#history tr[data-call-id]')]
              .map((row) => row.dataset.callId)) === arguments[0];""".replace("arguments[0]", json.dumps(json.dumps(wanted))),
                     what="the day's calls in the history")

        # A month back with Page Up (the grid in Solar Hijri months, Saturday first):
        # no call then.
        driver.find_element("css selector", "#f-since .date-opener").click()
        wait_in_page(driver, "return document.activeElement.classList.contains('date-day')", what="the grid")
        grid = driver.execute_script("""
            const popup = document.querySelector('#f-since .date-popup');
            return [popup.querySelector('th').getAttribute('abbr'), popup.querySelector('.date-title').textContent];""")
        self.assertEqual(grid[0], "شنبه")
        self.assertEqual(grid[1], driver.execute_script("""
            return new Intl.DateTimeFormat('fa-IR-u-ca-persian-nu-arabext', {year: 'numeric', month: 'long'})
              .format(new Date());"""))
        driver.save_screenshot(os.path.join(SCREENSHOTS, "page-date-picker-fa.png"))
        ActionChains(driver).send_keys(Keys.PAGE_UP).send_keys(Keys.ENTER).perform()
        driver.find_element("css selector", "#f-until .date-opener").click()
        wait_in_page(driver, "return document.activeElement.classList.contains('date-day')", what="the grid")
        ActionChains(driver).send_keys(Keys.PAGE_UP).send_keys(Keys.ENTER).perform()
        until = driver.execute_script("return import('/history.js').then(({historyQuery}) => historyQuery().get('until'))")
        self.assertEqual(self.service.calls("?" + urllib.parse.urlencode({"until": until}))["calls"], [])
        wait_in_page(driver, "return !document.getElementById('history-empty').hidden", what="no calls a month back")

        # A first day after the last is said, not asked for.
        driver.find_element("css selector", "#f-since .date-opener").click()
        wait_in_page(driver, "return document.activeElement.classList.contains('date-day')", what="the grid")
        ActionChains(driver).send_keys(Keys.PAGE_DOWN).send_keys(Keys.ENTER).perform()
        wait_in_page(driver, """return document.getElementById('history-empty').textContent
                                  === 'روز نخست پس از روز آخر است: دوباره انتخاب کنید.'""", what="the reversed range said")

    def test_the_language_switch_wins_over_the_browser_and_is_remembered(self):
        driver = self.open(languages="fa-IR,fa")
        choose(driver, "s-language", "en")
        self.assertEqual(driver.execute_script("return document.documentElement.dir"), "ltr")
        self.assertEqual(driver.execute_script("return document.getElementById('lines-title').textContent"), "Lines")
        self.assertIn("answered", driver.execute_script("return %s.textContent" % HISTORY_ROW))
        driver.refresh()
        wait_in_page(driver, "return %s !== null" % HISTORY_ROW, what="the call after a reload")
        self.assertEqual(driver.execute_script("return document.documentElement.lang"), "en")

    def test_dark_follows_the_system_and_the_switch(self):
        driver = self.open()
        background = "return getComputedStyle(document.body).backgroundColor"
        light = driver.execute_script(background)
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                               {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        wait_in_page(driver, "return document.documentElement.dataset.theme === 'dark'", what="the system's dark")
        dark = driver.execute_script(background)
        self.assertNotEqual(light, dark)
        choose(driver, "s-theme", "light")
        self.assertEqual(driver.execute_script(background), light)
        driver.refresh()
        wait_in_page(driver, "return %s !== null" % HISTORY_ROW, what="the call after a reload")
        self.assertEqual(driver.execute_script("return document.documentElement.dataset.theme"), "light")

    def test_no_serious_accessibility_fault_in_either_language_or_theme(self):
        if not os.path.isfile(AXE):
            self.fail("axe-core is not installed (no %s): install the page tests' npm packages with "
                      "`scripts/bootstrap test`, or `npm ci --prefix tests/service/npm`" % AXE)
        with open(AXE, encoding="utf-8") as f:
            axe = f.read()
        for languages, language in [("en-US,en", "en"), ("fa-IR,fa", "fa")]:
            for theme in ["light", "dark"]:
                for width, height, phone, form in [(1200, 900, False, "desktop"), (390, 844, True, "phone")]:
                    with self.subTest(language=language, theme=theme, form=form):
                        driver = self.open(width, height, phone, languages)
                        choose(driver, "s-theme", theme)
                        driver.execute_script(axe)
                        for view in ["calls", "note", "contact", "dates", "contacts", "stats"]:
                            self.show(driver, view)
                            if view in ("calls", "stats"):
                                driver.execute_script("document.getElementById('settings').open = true")
                            if view == "calls":
                                # The bar that asks for a click to let the ring sound play.
                                driver.execute_script("document.getElementById('sound-bar').hidden = false")
                            self.assertEqual(self.serious_violations(driver), [], view)
                            driver.execute_script("document.getElementById('settings').open = false")
                            driver.save_screenshot(os.path.join(
                                SCREENSHOTS, "page-%s-%s-%s-%s.png" % (view, language, theme, form)))
                            self.leave(driver, view)

    def show(self, driver, view):
        """A view, or the note editor of a history row, or the contact editor
        opened from a history row."""
        switch = {"note": "calls", "contact": "calls", "dates": "calls"}.get(view, view)
        driver.find_element("css selector", '.view-switch[data-view="%s"]' % switch).click()
        if view == "stats":
            wait_in_page(driver, "return document.querySelector('#stats-hours svg') !== null", what="the statistics")
        elif view == "contacts":
            wait_in_page(driver, """
                return !document.getElementById('c-status').hidden || !document.getElementById('c-table').hidden;""",
                         what="the contacts")
        elif view == "note":
            driver.execute_script("%s.querySelector('td:last-child button').click()" % HISTORY_ROW)
            wait_in_page(driver, "return document.querySelector('.note-editor input') !== null", what="the note editor")
        elif view == "contact":
            driver.execute_script("%s.querySelector('td:last-child button:nth-child(2)').click()" % HISTORY_ROW)
            wait_in_page(driver, "return document.getElementById('contact-dialog').open", what="the contact editor")
        elif view == "dates":
            driver.find_element("css selector", "#f-since .date-opener").click()
            wait_in_page(driver, "return document.activeElement.classList.contains('date-day')", what="the date picker")

    def leave(self, driver, view):
        if view in ("note", "contact", "dates"):
            ActionChains(driver).send_keys(Keys.ESCAPE).perform()
            wait_in_page(driver, """
                return !document.querySelector('.note-editor') && !document.getElementById('contact-dialog').open
                  && document.querySelector('#f-since .date-popup').hidden;""",
                         what="the editor closed")

    def serious_violations(self, driver):
        violations = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document, {resultTypes: ['violations']})
              .then((r) => done(r.violations.map((v) => ({id: v.id, impact: v.impact,
                                   nodes: v.nodes.map((n) => n.target.join(' '))}))))
              .catch((e) => done([{id: 'axe failed', impact: 'critical', nodes: [String(e)]}]));""")
        return [v for v in violations if v["impact"] in ("serious", "critical")]

    def test_every_control_is_reached_by_the_keyboard(self):
        driver = self.open()
        driver.execute_script("document.getElementById('settings').open = true")
        for view in ["calls", "contacts"]:
            with self.subTest(view):
                self.show(driver, view)
                controls = set(driver.execute_script("""
                    return [...document.querySelectorAll('button, select, input, textarea, summary, a[href]')]
                      .filter((node) => node.offsetParent !== null && !node.disabled)
                      .map((node) => node.id || node.textContent.trim());"""))
                reached = set()
                driver.execute_script("document.activeElement.blur()")
                for _ in range(len(controls) * 2 + 5):
                    ActionChains(driver).send_keys(Keys.TAB).perform()
                    reached.add(driver.execute_script(
                        "const node = document.activeElement; return node.id || node.textContent.trim();"))
                self.assertEqual(controls - reached, set())
        self.assertTrue(driver.execute_script("return document.querySelector('%s') !== null" % LINE_1))


if __name__ == "__main__":
    unittest.main()
