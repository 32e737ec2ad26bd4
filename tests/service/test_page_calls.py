# SPDX-License-Identifier: Apache-2.0
"""The history's notes and search and the list to call back, in real headless
Chromium: a note written on a call row is stored and shows in the history
after a reload and in the search; a missed caller is listed to call back, with
a tel: link, until a call to that number returns it; the box filter offers
boxes that have gone."""

import json
import os
import shutil
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from page_support import SCREENSHOTS, chromium, wait_in_page
from service_support import Service

NOTE = "invoice قرارداد, call back Monday"
ROWS = "return [...document.querySelectorAll('#history tr[data-call-id]')]"


class Notes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Answered, missed and outgoing calls.
        cls.service = Service("office.txt")
        cls.service.wait_for_call("outgoing")
        cls.base = "http://127.0.0.1:%d/" % cls.service.port

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def open(self):
        driver, profile = chromium(1200, 1000)
        self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
        self.addCleanup(driver.quit)
        driver.get(self.base)
        wait_in_page(driver, ROWS + ".length === 3", what="the three calls in the history")
        return driver

    def row_of(self, driver, call_id):
        return driver.find_element(By.CSS_SELECTOR, '#history tr[data-call-id="%s"]' % call_id)

    def test_a_note_saved_on_a_row_shows_in_the_history_and_is_found_by_the_search(self):
        missed = next(c for c in self.service.calls()["calls"] if c["result"] == "missed")
        driver = self.open()
        self.row_of(driver, missed["id"]).find_element(By.CSS_SELECTOR, "td:last-child button").click()
        editor = self.row_of(driver, missed["id"]).find_element(By.CSS_SELECTOR, ".note-editor input")
        self.assertEqual(driver.switch_to.active_element, editor)
        editor.send_keys(NOTE + Keys.ENTER)
        wait_in_page(driver, """
            const row = document.querySelector('#history tr[data-call-id="%s"]');
            return row && !row.querySelector('.note-editor') && row.querySelector('td.note').textContent === %s;
        """ % (missed["id"], json.dumps(NOTE)), what="the saved note in its row")
        # The focus goes back to the row's note button, which now edits it.
        self.assertEqual(driver.switch_to.active_element.text, "Edit note")
        status, stored = self.service.get_json("/api/v1/calls/" + missed["id"])
        self.assertEqual((status, stored["note"]), (200, NOTE))
        driver.save_screenshot(os.path.join(SCREENSHOTS, "page-note.png"))

        driver.refresh()
        wait_in_page(driver, ROWS + ".some((row) => row.textContent.includes(%s))" % json.dumps(NOTE),
                     what="the note after a reload")

        # The search looks for what is typed once typing pauses: the note's
        # word finds its call alone; two letters are too few to look up; the
        # clear button brings every call back.
        search = driver.find_element(By.ID, "f-search")
        search.send_keys("قرارداد")
        wait_in_page(driver, ROWS + ".map((row) => row.dataset.callId).join() === %s" % json.dumps(missed["id"]),
                     what="the noted call alone")
        search.clear()
        search.send_keys("in")
        wait_in_page(driver, ROWS + ".length === 3", what="every call for a search too short")
        self.assertIn("3", driver.find_element(By.ID, "f-search-hint").text)
        search.send_keys("voice")
        wait_in_page(driver, ROWS + ".length === 1", what="the noted call by its English word")
        driver.find_element(By.ID, "f-search-clear").click()
        wait_in_page(driver, ROWS + ".length === 3", what="every call after clearing")
        self.assertEqual(driver.find_element(By.ID, "f-search").get_attribute("value"), "")
        self.assertEqual(driver.find_element(By.ID, "f-search-hint").text, "")

    def test_a_note_left_with_escape_is_not_saved(self):
        answered = next(c for c in self.service.calls()["calls"] if c["result"] == "answered")
        driver = self.open()
        self.row_of(driver, answered["id"]).find_element(By.CSS_SELECTOR, "td:last-child button").click()
        editor = self.row_of(driver, answered["id"]).find_element(By.CSS_SELECTOR, ".note-editor input")
        editor.send_keys("not kept" + Keys.ESCAPE)
        wait_in_page(driver, "return !document.querySelector('.note-editor')", what="the editor closed")
        self.assertEqual(self.row_of(driver, answered["id"]).find_element(By.CSS_SELECTOR, "td.note").text, "")
        self.assertEqual(self.service.get_json("/api/v1/calls/" + answered["id"])[1]["note"], "")


class GoneBoxes(unittest.TestCase):
    def test_the_box_filter_offers_a_box_that_is_no_longer_attached(self):
        service = Service("long-call.txt")
        service.wait_for_call("answered")
        service.stop()
        restarted = Service(folder=service.folder, args=["--no-demo"])
        self.addCleanup(restarted.stop)
        driver, profile = chromium(1200, 1000)
        self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
        self.addCleanup(driver.quit)
        driver.get("http://127.0.0.1:%d/" % restarted.port)
        choices = wait_in_page(driver, """
            const options = [...document.getElementById('f-box').options].map((o) => [o.value, o.textContent]);
            return options.length > 1 ? options : null;""", what="the box among the filter's choices")
        self.assertEqual(choices, [["", "any"], ["usb-office-box", "box 1 (not attached)"]])
        # Chosen, it filters the history to that box's calls.
        driver.execute_script("""
            document.getElementById('f-box').value = 'usb-office-box';
            document.getElementById('filters').requestSubmit();""")
        wait_in_page(driver, "return document.querySelectorAll('#history tr[data-call-id]').length === 1",
                     what="the box's call")


class CallsToReturn(unittest.TestCase):
    def test_a_missed_caller_is_listed_until_called_back(self):
        # The browser first: on a loaded machine it can take longer to start
        # than the scenario waits before the callback.
        driver, profile = chromium(1200, 1000)
        self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
        self.addCleanup(driver.quit)
        service = Service("callback.txt")
        self.addCleanup(service.stop)
        driver.get("http://127.0.0.1:%d/" % service.port)
        row = '#callbacks li[data-number="02188881234"]'
        wait_in_page(driver, "return document.querySelector('%s') !== null" % row, what="the caller to call back")
        # Read in one script: the list is drawn again on every update the stream
        # brings, which would leave an element found beforehand stale.
        item = driver.execute_script("""
            const li = document.querySelector(arguments[0]);
            return {text: li.innerText, href: li.querySelector('a.tel').getAttribute('href'),
                    dir: li.querySelector('a.tel bdi').getAttribute('dir')};""", row)
        self.assertIn("Reza Karimi", item["text"])
        self.assertIn("called once", item["text"])
        # Dialled in its international form, which reaches it from any phone;
        # shown as people in the country write it.
        self.assertEqual(item["href"], "tel:+982188881234")
        self.assertIn("02188881234", item["text"])
        # This service has no area_code: the page says to set it.
        wait_in_page(driver, "return !document.getElementById('numbering-hint').hidden",
                     what="the hint to set area_code")
        self.assertIn("area_code", driver.find_element(By.ID, "numbering-hint").text)
        self.assertEqual(item["dir"], "ltr")
        driver.save_screenshot(os.path.join(SCREENSHOTS, "page-callbacks.png"))

        # The outgoing call to the number returns it.
        wait_in_page(driver, "return document.querySelector('%s') === null" % row, timeout=40,
                     what="the caller gone from the list after the callback")
        self.assertEqual(driver.find_element(By.ID, "callbacks").text, "Nobody to call back.")
        self.assertEqual(service.calls("?unreturned=1")["unreturned"], [])


if __name__ == "__main__":
    unittest.main()
