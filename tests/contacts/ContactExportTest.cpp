// SPDX-License-Identifier: Apache-2.0
// The phone book written as vCard 4.0 and CSV reads back as it was.
#include <gtest/gtest.h>

#include <sstream>

#include "contacts/ContactExport.h"
#include "contacts/CsvContactsReader.h"
#include "contacts/VCardReader.h"

namespace kestrune::contacts {
namespace {

const std::vector<Contact> kBook = {
    {1, "سارا احمدی؛ دفتر مرکزی تهران، طبقه دوم", "Daryan, Co", "first line\nsecond; third", {
        {"0912 123 4567", "+989121234567", "09121234567", Label::Mobile},
        {"ext 12", "", "", Label::Other}}, "urn:uuid:0190a0a0-0000-7000-8000-000000000001"},
    {2, "=HYPERLINK(\"x\")", "", "", {{"021 8888 7777", "+982188887777", "88887777", Label::Work}},
     "urn:uuid:0190a0a0-0000-7000-8000-000000000002"},
};

TEST(ContactExportTest, VCardReadsBackAndFoldsBetweenCharacters) {
  std::string text;
  for (const Contact& c : kBook) text += ToVCard(c);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 76u) << line;  // 75 octets and the CR
    EXPECT_NE(static_cast<unsigned char>(line[line.size() > 1 ? 1 : 0]) & 0xC0, 0x80u) << line;
  }
  std::istringstream in(text);
  const ParsedFile file = ReadVCards(in);
  ASSERT_EQ(file.contacts.size(), 2u);
  EXPECT_EQ(file.contacts[0].name, kBook[0].name);
  EXPECT_EQ(file.contacts[0].organisation, kBook[0].organisation);
  EXPECT_EQ(file.contacts[0].note, kBook[0].note);
  EXPECT_EQ(file.contacts[0].numbers[0].entered, "+989121234567");
  EXPECT_EQ(file.contacts[0].numbers[0].label, Label::Mobile);
  EXPECT_EQ(file.contacts[0].numbers[1].entered, "ext 12");
  EXPECT_EQ(file.contacts[1].numbers[0].label, Label::Work);
  for (size_t i = 0; i < kBook.size(); ++i) EXPECT_EQ(file.contacts[i].uid, kBook[i].uid);
}

// What CardDAV clients need of a card: a UID, an N, and lists of types
// unquoted (quoted, "work,voice" reads as one type).
TEST(ContactExportTest, VCardHasUidNameAndUnquotedTypeLists) {
  const std::string card = ToVCard(kBook[1]);
  EXPECT_NE(card.find("\r\nUID:urn:uuid:0190a0a0-0000-7000-8000-000000000002\r\n"), std::string::npos)
      << card;
  EXPECT_NE(card.find("\r\nTEL;TYPE=work,voice;VALUE=uri:tel:+982188887777\r\n"), std::string::npos)
      << card;
  EXPECT_EQ(card.find('"'), card.find("\"x\"")) << card;  // the name's own quotes only
  const struct {
    std::string name, n;
  } names[] = {
      {"Sara Ahmadi", "Ahmadi;Sara;;;"},
      {"سارا احمدی", "احمدی;سارا;;;"},
      {"Office", ";Office;;;"},
      {"Ali  Reza Karimi ", "Karimi;Ali  Reza;;;"},
      {"Daryan; Co, Tehran", "Tehran;Daryan\\; Co\\,;;;"},
  };
  for (const auto& [name, n] : names) {
    Contact c = kBook[1];
    c.name = name;
    const std::string text = ToVCard(c);
    EXPECT_NE(text.find("\r\nN:" + n + "\r\n"), std::string::npos) << text;
  }
}

// The CSV export reads back as it was written: every text as stored (a formula
// guard's apostrophe taken off again), every number as entered, its E.164 form
// in a column of its own.
TEST(ContactExportTest, CsvGuardsFormulasAndReadsBackAsWritten) {
  const std::vector<Contact> book = {
      kBook[0],
      kBook[1],
      {3, "+98 Office", "-minus", "@home", {{"۰۹۱۲ ۱۲۳ ۴۵۶۸", "+989121234568", "09121234568", Label::Home}}},
      {4, "'+98 quoted", "'plain", "", {{"+98 21 7777 8888", "+982177778888", "77778888", Label::Work}}},
  };
  const std::string csv = ToCsv(book);
  EXPECT_TRUE(csv.starts_with("Name,Organization,Notes,Phone 1 - Label,Phone 1 - Value,Phone 1 - "
                              "E.164,Phone 2 - Label,Phone 2 - Value,Phone 2 - E.164\r\n"))
      << csv;
  EXPECT_NE(csv.find("\"'=HYPERLINK(\"\"x\"\")\""), std::string::npos) << csv;
  EXPECT_NE(csv.find("\r\n'+98 Office,'-minus,'@home,Home,۰۹۱۲ ۱۲۳ ۴۵۶۸,'+989121234568,,,\r\n"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\r\n''+98 quoted,''plain,,Work,'+98 21 7777 8888,'+982177778888,"), std::string::npos)
      << csv;
  std::istringstream in(csv);
  const ParsedFile file = ReadCsvContacts(in);
  EXPECT_EQ(file.fatal, "");
  ASSERT_EQ(file.contacts.size(), book.size());
  for (size_t i = 0; i < book.size(); ++i) {
    const ParsedContact& read = file.contacts[i];
    EXPECT_EQ(read.name, book[i].name);
    EXPECT_EQ(read.organisation, book[i].organisation);
    EXPECT_EQ(read.note, book[i].note);
    ASSERT_EQ(read.numbers.size(), book[i].numbers.size()) << book[i].name;
    for (size_t n = 0; n < read.numbers.size(); ++n) {
      EXPECT_EQ(read.numbers[n].entered, book[i].numbers[n].entered);
      EXPECT_EQ(read.numbers[n].label, book[i].numbers[n].label);
    }
  }
}

}  // namespace
}  // namespace kestrune::contacts
