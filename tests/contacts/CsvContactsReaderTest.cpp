// SPDX-License-Identifier: Apache-2.0
// Contacts CSV in the layouts Google Contacts, Outlook and people write.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "contacts/CsvContactsReader.h"

namespace kestrune::contacts {
namespace {

TEST(CsvContactsReaderTest, ReadsAGoogleContactsExport) {
  std::ifstream in(KESTRUNE_CONTACT_FIXTURES "/google.csv", std::ios::binary);
  ASSERT_TRUE(in);
  const ParsedFile file = ReadCsvContacts(in);
  EXPECT_EQ(file.fatal, "");
  ASSERT_EQ(file.contacts.size(), 2u);
  const ParsedContact& narges = file.contacts[0];
  EXPECT_EQ(narges.name, "نرگس رحیمی");
  EXPECT_EQ(narges.organisation, "Daryan Co");
  EXPECT_EQ(narges.note, "Accountant, second floor");
  EXPECT_EQ(narges.place, "line 2");
  ASSERT_EQ(narges.numbers.size(), 3u);  // two in one cell, " ::: " between
  EXPECT_EQ(narges.numbers[1].entered, "+98 912 765 4322");
  EXPECT_EQ(narges.numbers[1].label, Label::Mobile);
  EXPECT_EQ(narges.numbers[2].label, Label::Work);
  EXPECT_EQ(file.contacts[1].numbers.at(0).entered, "+98 (21) 7777-8888");
  EXPECT_EQ(file.contacts[1].numbers.at(0).label, Label::Home);
  EXPECT_EQ(file.refused, (std::vector<Refusal>{{"line 4", "no telephone number"}}));
}

struct CsvCase {
  const char* what;
  std::string text;
  std::vector<std::string> entries;   // name|organisation|label:number...
  std::vector<std::string> refusals;  // place: reason
  std::string fatal = "";
};

std::string Describe(const ParsedContact& c) {
  std::string s = c.name + "|" + c.organisation;
  for (const ParsedNumber& n : c.numbers) s += "|" + std::string(ToText(n.label)) + ":" + n.entered;
  return s;
}

TEST(CsvContactsReaderTest, CaseTable) {
  const CsvCase cases[] = {
      {"plain name,number with a header",
       "name,number\nAli,0912 111 2222\n",
       {"Ali||other:0912 111 2222"},
       {}},
      {"plain, no header, semicolons, CRLF",
       "Ali;0912 111 2222\r\n\"Rahimi; Narges\";021-3333-4444\r\n",
       {"Ali||other:0912 111 2222", "Rahimi; Narges||other:021-3333-4444"},
       {}},
      {"a BOM before the header", "\xEF\xBB\xBFName,Phone\nSara,0935\n", {"Sara||other:0935"}, {}},
      {"Outlook: name parts, company and a column per kind of number",
       "First Name,Middle Name,Last Name,Company,Business Phone,Home Phone,Mobile Phone,Business "
       "Fax\n"
       "Hamid,,Tavakoli,Acme,021 1111 2222,,0912 000 1111,021 1111 2223\n",
       {"Hamid Tavakoli|Acme|work:021 1111 2222|mobile:0912 000 1111"},
       {}},
      {"Google's newer header with labels",
       "First Name,Last Name,Organization Name,Phone 1 - Label,Phone 1 - Value\n"
       "Reza,Moradi,,* Mobile,0912 222 3333\n",
       {"Reza Moradi||mobile:0912 222 3333"},
       {}},
      {"a line break and doubled quotes inside a quoted field",
       "name,note,number\n\"Ali \"\"the boss\"\"\",\"first\nsecond\",0912\nSara,,0935\n",
       {"Ali \"the boss\"||other:0912", "Sara||other:0935"},
       {}},
      {"a formula guard from an export is taken off numbers, names and organisations",
       "name,organisation,number\nAli,'+98 Office,'+989121112222\n'=SUM(A1),''@x,0912\n"
       "'Tis me,'quoted',0935\n",
       {"Ali|+98 Office|other:+989121112222", "=SUM(A1)|'@x|other:0912", "'Tis me|'quoted'|other:0935"},
       {}},
      {"text after a closing quote refuses the row",
       "name,number\n\"Ali\"x,0912\nSara,0935\n",
       {"Sara||other:0935"},
       {"line 2: text after a closing quote in field 1"}},
      {"a row in another encoding is refused",
       "name,number\nJos\xE9,0912\nSara,0935\n",
       {"Sara||other:0935"},
       {"line 2: not UTF-8 text"}},
      {"a quote never closed",
       "name,number\nAli,0912\n\"Sara,0935\nReza,0912\n",
       {},
       {},
       "line 3: a quoted field opened here is never closed"},
      {"UTF-16",
       "\xFF\xFEn\0a\0",
       {},
       {},
       "UTF-16 text; save the file as UTF-8 (CSV UTF-8) and import that"},
      {"a header with no number column",
       "Name,Email\nAli,a@example.org\n",
       {},
       {},
       "line 1: the header names no name and number columns (Google Contacts, Outlook or "
       "name,number layout expected)"},
      {"empty", "", {}, {}, "the file is empty"},
  };
  for (const CsvCase& c : cases) {
    std::istringstream in(c.text);
    const ParsedFile file = ReadCsvContacts(in);
    EXPECT_EQ(file.fatal, c.fatal) << c.what;
    if (!c.fatal.empty()) continue;
    std::vector<std::string> entries, refusals;
    for (const ParsedContact& p : file.contacts) entries.push_back(Describe(p));
    for (const Refusal& r : file.refused) refusals.push_back(r.place + ": " + r.reason);
    EXPECT_EQ(entries, c.entries) << c.what;
    EXPECT_EQ(refusals, c.refusals) << c.what;
  }
}

}  // namespace
}  // namespace kestrune::contacts
