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
        {"ext 12", "", "", Label::Other}}},
    {2, "=HYPERLINK(\"x\")", "", "", {{"021 8888 7777", "+982188887777", "88887777", Label::Work}}},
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
}

TEST(ContactExportTest, CsvGuardsFormulasAndReadsBack) {
  const std::string csv = ToCsv(kBook);
  EXPECT_NE(csv.find("\"'=HYPERLINK(\"\"x\"\")\""), std::string::npos) << csv;
  EXPECT_NE(csv.find(",'+989121234567"), std::string::npos) << csv;
  std::istringstream in(csv);
  const ParsedFile file = ReadCsvContacts(in);
  EXPECT_EQ(file.fatal, "");
  ASSERT_EQ(file.contacts.size(), 2u);
  EXPECT_EQ(file.contacts[0].name, kBook[0].name);
  EXPECT_EQ(file.contacts[0].note, kBook[0].note);
  EXPECT_EQ(file.contacts[0].numbers[0].entered, "+989121234567");
  EXPECT_EQ(file.contacts[0].numbers[1].label, Label::Other);
  EXPECT_EQ(file.contacts[1].name, "'=HYPERLINK(\"x\")");
}

}  // namespace
}  // namespace kestrune::contacts
