# SPDX-License-Identifier: Apache-2.0
"""The phone book on the page, in real headless Chromium against the real
contacts API: a caller added from a call row is named in the history at once
and on the line panel and the tab's title when it rings again; the contacts
view adds, edits, searches, imports a picked or dropped file (with each
refused entry's place, or only checked) and deletes."""

import http.client
import json
import os
import shutil
import tempfile
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from page_support import LINE_1, SCREENSHOTS, chromium, wait_in_page
from service_support import Service

# Two cards as a phone writes them, and one without a number.
VCARD = """BEGIN:VCARD\r
VERSION:3.0\r
FN:Reza Karimi\r
ORG:Karimi Trading\r
TEL;TYPE=WORK:021 8888 1234\r
END:VCARD\r
BEGIN:VCARD\r
VERSION:3.0\r
FN:مریم رضایی\r
TEL;TYPE=CELL:0935 111 2233\r
END:VCARD\r
BEGIN:VCARD\r
VERSION:3.0\r
FN:No Number\r
END:VCARD\r
"""


class PhoneBook(unittest.TestCase):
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
        wait_in_page(driver, "return document.querySelectorAll('#history tr[data-call-id]').length === 3",
                     what="the three calls in the history")
        return driver

    def contacts(self):
        status, body = self.service.get_json("/api/v1/contacts")
        self.assertEqual(status, 200)
        return body["contacts"]

    def remove_contacts(self):
        for contact in self.contacts():
            self.service.request("/api/v1/contacts/%d" % contact["id"], method="DELETE")

    def test_a_caller_added_from_a_call_row_is_named_in_the_history(self):
        self.addCleanup(self.remove_contacts)
        answered = next(c for c in self.service.calls()["calls"] if c["result"] == "answered")
        driver = self.open()
        row = '#history tr[data-call-id="%s"]' % answered["id"]
        add = driver.find_element(By.CSS_SELECTOR, row + " td:last-child button:nth-child(2)")
        self.assertEqual(add.text, "Add to contacts")
        add.click()
        wait_in_page(driver, "return document.getElementById('contact-dialog').open", what="the editor")
        # The number and the name the network sent are filled in.
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, "#cd-numbers .cd-number").get_attribute("value"),
                         "09121234567")
        name = driver.find_element(By.ID, "cd-name")
        self.assertEqual(name.get_attribute("value"), "Sara Ahmadi")
        self.assertEqual(driver.switch_to.active_element, name)
        name.clear()
        name.send_keys("Dr. Sara Ahmadi")
        driver.find_element(By.ID, "cd-organisation").send_keys("Clinic")
        driver.save_screenshot(os.path.join(SCREENSHOTS, "page-contact-dialog.png"))
        driver.find_element(By.ID, "cd-save").click()

        wait_in_page(driver, """
            const row = document.querySelector('%s');
            return row && row.cells[3].textContent === 'Dr. Sara Ahmadi (Sara Ahmadi)';""" % row,
                     what="the contact's name in the history")
        self.assertFalse(driver.execute_script("return document.getElementById('contact-dialog').open"))
        # A caller in the phone book is offered no second adding.
        self.assertEqual(len(driver.find_elements(By.CSS_SELECTOR, row + " td:last-child button")), 1)
        [contact] = self.contacts()
        self.assertEqual((contact["name"], contact["organisation"]), ("Dr. Sara Ahmadi", "Clinic"))
        self.assertEqual([n["number"] for n in contact["numbers"]], ["09121234567"])

    def test_the_contacts_view_adds_edits_searches_imports_and_deletes(self):
        self.addCleanup(self.remove_contacts)
        driver = self.open()
        driver.find_element(By.CSS_SELECTOR, '.view-switch[data-view="contacts"]').click()
        wait_in_page(driver, "return !document.getElementById('c-status').hidden", what="the empty phone book")

        # Added with two numbers.
        driver.find_element(By.ID, "c-add").click()
        driver.find_element(By.ID, "cd-name").send_keys("Ali Moradi")
        driver.find_element(By.CSS_SELECTOR, "#cd-numbers .cd-number").send_keys("09120001111")
        driver.find_element(By.ID, "cd-add-number").click()
        numbers = driver.find_elements(By.CSS_SELECTOR, "#cd-numbers .cd-number")
        self.assertEqual(driver.switch_to.active_element, numbers[1])
        numbers[1].send_keys("021 4455 6677")
        driver.execute_script("""
            const labels = document.querySelectorAll('#cd-numbers .cd-label');
            labels[1].value = 'work';""")
        driver.find_element(By.ID, "cd-save").click()
        wait_in_page(driver, "return document.querySelectorAll('#c-list tr').length === 1", what="the new contact")
        [ali] = self.contacts()
        self.assertEqual([(n["number"], n["label"]) for n in ali["numbers"]],
                         [("09120001111", "mobile"), ("021 4455 6677", "work")])

        # Imported from a picked file: each refused card is named by its place.
        folder = tempfile.mkdtemp(prefix="kestrune-contacts-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        path = os.path.join(folder, "phone.vcf")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(VCARD)
        driver.find_element(By.ID, "c-file").send_keys(path)
        report = wait_in_page(driver, """
            const report = document.getElementById('c-import-report');
            return report.textContent.includes('added') ? report.textContent : null;""", what="the import's report")
        self.assertIn("2 added", report)
        self.assertIn("1 refused", report)
        self.assertIn("card 3", report)
        wait_in_page(driver, "return document.querySelectorAll('#c-list tr').length === 3", what="the imported contacts")
        driver.save_screenshot(os.path.join(SCREENSHOTS, "page-contacts.png"))
        # The imported landline names the missed caller in the history.
        self.assertIn("Reza Karimi", driver.execute_script("""
            return [...document.querySelectorAll('#history tr')].map((r) => r.textContent).join();"""))

        # A file dropped with "only check" imports nothing and says what would be.
        driver.find_element(By.ID, "c-dry-run").click()
        driver.execute_script("""
            const file = new File([arguments[0]], 'office.csv', {type: 'text/csv'});
            const data = new DataTransfer();
            data.items.add(file);
            document.getElementById('c-drop').dispatchEvent(
              new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));""",
                              "name,number\r\nNew Person,09130000000\r\nReza Karimi,021 8888 1234\r\n")
        report = wait_in_page(driver, """
            const report = document.getElementById('c-import-report');
            return report.textContent.includes('office.csv') && !report.textContent.includes('Importing')
              ? report.textContent : null;""", what="the check's report")
        self.assertIn("nothing imported: 1 would be added, 1 merged, 0 refused", report)
        self.assertEqual(len(self.contacts()), 3)
        driver.find_element(By.ID, "c-dry-run").click()

        # Searched as typed.
        search = driver.find_element(By.ID, "c-search")
        search.send_keys("رضایی")
        wait_in_page(driver, """
            const rows = [...document.querySelectorAll('#c-list tr')];
            return rows.length === 1 && rows[0].textContent.includes('مریم');""", what="the one contact found")
        driver.find_element(By.ID, "c-search-clear").click()
        wait_in_page(driver, "return document.querySelectorAll('#c-list tr').length === 3", what="every contact again")

        # Edited, then deleted once confirmed.
        edit = driver.find_element(By.CSS_SELECTOR, '#c-list tr[data-contact-id="%d"] button' % ali["id"])
        edit.click()
        name = driver.find_element(By.ID, "cd-name")
        name.send_keys(Keys.END + " Jr")
        driver.find_element(By.ID, "cd-save").click()
        wait_in_page(driver, """
            return document.querySelector('#c-list tr[data-contact-id="%d"]').textContent.includes('Ali Moradi Jr');"""
                     % ali["id"], what="the edited name")
        # The focus comes back to the contact's edit button in the list drawn again.
        wait_in_page(driver, """
            return document.activeElement === document.querySelector('#c-list tr[data-contact-id="%d"] button');"""
                     % ali["id"], what="the focus on the edited contact")
        driver.find_element(By.CSS_SELECTOR, '#c-list tr[data-contact-id="%d"] button:nth-child(2)' % ali["id"]).click()
        driver.switch_to.alert.accept()
        wait_in_page(driver, "return document.querySelectorAll('#c-list tr').length === 2", what="the contact deleted")
        self.assertNotIn(ali["id"], [c["id"] for c in self.contacts()])


    def test_a_large_phone_book_shows_its_first_contacts_and_says_how_to_find_the_rest(self):
        self.addCleanup(self.remove_contacts)
        rows = "".join("Person %03d,0912000%04d\n" % (n, n) for n in range(600))
        connection = http.client.HTTPConnection("127.0.0.1", self.service.port, timeout=20)
        connection.request("POST", "/api/v1/contacts/import", body=("name,number\n" + rows).encode(),
                           headers={"Content-Type": "text/csv"})
        self.assertEqual(json.loads(connection.getresponse().read())["added"], 600)
        connection.close()
        driver = self.open()
        driver.find_element(By.CSS_SELECTOR, '.view-switch[data-view="contacts"]').click()
        status = wait_in_page(driver, """
            const status = document.getElementById('c-status');
            return !status.hidden && status.textContent;""", what="the list's note")
        self.assertEqual(status, "The first 500 of 600 contacts are shown; search to find the others.")
        self.assertEqual(driver.execute_script("return document.querySelectorAll('#c-list tr').length"), 500)
        driver.find_element(By.ID, "c-search").send_keys("Person 599")
        wait_in_page(driver, """
            const rows = [...document.querySelectorAll('#c-list tr')];
            return rows.length === 1 && rows[0].textContent.includes('Person 599')
                && document.getElementById('c-status').hidden;""", what="the contact past the first 500")


class NextRing(unittest.TestCase):
    def test_a_caller_added_from_a_call_row_is_named_when_it_rings_again(self):
        # The browser first: on a loaded machine it can take longer to start
        # than the scenario waits before the second call.
        driver, profile = chromium(1200, 1000)
        self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
        self.addCleanup(driver.quit)
        service = Service("ring-again.txt")
        self.addCleanup(service.stop)
        driver.get("http://127.0.0.1:%d/" % service.port)
        row = wait_in_page(driver, """
            const row = document.querySelector('#history tr[data-call-id]');
            return row && row.textContent.includes('answered') ? row : null;""", what="the answered call")
        row.find_element(By.CSS_SELECTOR, "td:last-child button:nth-child(2)").click()
        name = driver.find_element(By.ID, "cd-name")
        name.clear()
        name.send_keys("Dr. Sara Ahmadi")
        driver.find_element(By.ID, "cd-save").click()
        wait_in_page(driver, "return !document.getElementById('contact-dialog').open", what="the contact saved")

        wait_in_page(driver, """
            const card = document.querySelector('%s');
            return card && card.dataset.state === 'ringing' && card.textContent.includes('Dr. Sara Ahmadi');"""
                     % LINE_1, timeout=40, what="the contact's name on the ringing line")
        wait_in_page(driver, "return document.title === 'Ringing: Dr. Sara Ahmadi · line 1'",
                     what="the contact's name in the title")
        driver.save_screenshot(os.path.join(SCREENSHOTS, "page-ringing-contact.png"))


if __name__ == "__main__":
    unittest.main()
