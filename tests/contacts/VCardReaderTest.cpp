// SPDX-License-Identifier: Apache-2.0
// vCard files as phones and mail programs write them, and the broken ones.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "contacts/VCardReader.h"

namespace kestrune::contacts {
namespace {

ParsedFile Read(const std::string& text, size_t maxEntries = kMaxImportEntries) {
  std::istringstream in(text);
  return ReadVCards(in, maxEntries);
}

TEST(VCardReaderTest, ReadsAPhonesExport) {
  std::ifstream in(KESTRUNE_CONTACT_FIXTURES "/phone-export.vcf", std::ios::binary);
  ASSERT_TRUE(in);
  const ParsedFile file = ReadVCards(in);
  EXPECT_EQ(file.fatal, "");
  ASSERT_EQ(file.contacts.size(), 5u);

  const ParsedContact& sara = file.contacts[0];
  EXPECT_EQ(sara.name, "سارا احمدی دفتر مرکزی تهران");  // quoted-printable over three lines
  EXPECT_EQ(sara.place, "card 1 (line 1)");
  ASSERT_EQ(sara.numbers.size(), 2u);
  EXPECT_EQ(sara.numbers[0].entered, "0912 123 4567");
  EXPECT_EQ(sara.numbers[0].label, Label::Mobile);
  EXPECT_EQ(sara.numbers[1].entered, "+98 21 8888 7777");
  EXPECT_EQ(sara.numbers[1].label, Label::Work);

  const ParsedContact& ali = file.contacts[1];
  EXPECT_EQ(ali.name, "Ali Karimi");
  EXPECT_EQ(ali.organisation, "Kestrel Trading");
  EXPECT_EQ(ali.note, "Calls before 10\r\nonly");
  EXPECT_EQ(ali.numbers.at(0).label, Label::Home);

  const ParsedContact& mohammad = file.contacts[2];
  EXPECT_EQ(mohammad.name, "محمد المهندس");  // folded
  ASSERT_EQ(mohammad.numbers.size(), 2u);
  EXPECT_EQ(mohammad.numbers[0].entered, "+989351112233");  // item1.TEL
  EXPECT_EQ(mohammad.numbers[1].label, Label::Mobile);

  EXPECT_EQ(file.contacts[3].name, "Dr. Reza Moradi, MD");
  EXPECT_EQ(file.contacts[3].numbers.at(0).entered, "+98-21-4444-5555");  // tel: URI
  EXPECT_EQ(file.contacts[3].numbers.at(0).label, Label::Work);
  EXPECT_EQ(file.contacts[4].name, "رضا");  // WINDOWS-1256

  ASSERT_EQ(file.refused.size(), 2u);
  EXPECT_EQ(file.refused[0].reason, "no telephone number (TEL)");
  EXPECT_EQ(file.refused[1].reason, "line 147: FN: unknown charset 'X-NOSUCH'");
  EXPECT_TRUE(file.refused[1].place.starts_with("card 6 (line ")) << file.refused[1].place;
}

struct Case {
  const char* what;
  std::string text;
  std::vector<std::string> names;     // the entries read
  std::vector<std::string> refusals;  // place: reason of the entries left out
  std::string fatal = "";
};

TEST(VCardReaderTest, CaseTable) {
  const std::string photoLine = "PHOTO;ENCODING=b:" + std::string(200'000, 'A') + "\r\n";
  const Case cases[] = {
      {"N alone makes the name, given name first",
       "BEGIN:VCARD\nVERSION:3.0\nN:Rahimi;Narges;;Mrs.;\nTEL:0912\nEND:VCARD\n",
       {"Mrs. Narges Rahimi"}, {}},
      {"ORG alone makes the name",
       "BEGIN:VCARD\nVERSION:3.0\nORG:Daryan Co\nTEL:021 1234 5678\nEND:VCARD\n", {"Daryan Co"}, {}},
      {"lower-case names and LF line ends",
       "begin:vcard\nversion:4.0\nfn:Ali\ntel;type=cell:0912\nend:vcard\n", {"Ali"}, {}},
      {"a truncated file: the last card is refused, the first kept",
       "BEGIN:VCARD\nFN:A\nTEL:0912\nEND:VCARD\nBEGIN:VCARD\nFN:B\nTEL:09",
       {"A"},
       {"card 2 (line 5): the file ends inside this card, without END:VCARD (truncated?)"}},
      {"a card without END before the next",
       "BEGIN:VCARD\nFN:A\nTEL:0912\nBEGIN:VCARD\nFN:B\nTEL:0935\nEND:VCARD\n", {"B"},
       {"card 1 (line 1): no END:VCARD before the next card at line 4"}},
      {"invalid UTF-8 without a CHARSET",
       "BEGIN:VCARD\nFN:\xC0\xAF\nTEL:0912\nEND:VCARD\n", {},
       {"card 1 (line 1): line 2: FN: not valid UTF-8 text (no CHARSET given)"}},
      {"ISO-8859-1 by CHARSET",
       "BEGIN:VCARD\nVERSION:2.1\nFN;CHARSET=ISO-8859-1:Jos\xE9\nTEL:0912\nEND:VCARD\n",
       {"Jos\xC3\xA9"}, {}},
      {"a photo on one 200 KB line is skipped",
       "BEGIN:VCARD\nFN:A\n" + photoLine + "TEL:0912\nEND:VCARD\n", {"A"}, {}},
      {"a name longer than a line may be is refused",
       "BEGIN:VCARD\nFN:" + std::string(70'000, 'x') + "\nTEL:0912\nEND:VCARD\n", {},
       {"card 1 (line 1): line 2: FN longer than 64 KB"}},
      {"no name at all", "BEGIN:VCARD\nTEL:0912\nEND:VCARD\n", {},
       {"card 1 (line 1): no name (FN, N or ORG)"}},
      {"a CSV file", "name,number\nAli,0912\n", {}, {}, "line 1: not a vCard file (BEGIN:VCARD expected)"},
      {"an empty file", "", {}, {}, "no vCard in the file (BEGIN:VCARD expected)"},
      {"more cards than allowed",
       "BEGIN:VCARD\nFN:A\nTEL:0912\nEND:VCARD\nBEGIN:VCARD\nFN:B\nTEL:0912\nEND:VCARD\n"
       "BEGIN:VCARD\nFN:C\nTEL:0912\nEND:VCARD\n",
       {"A", "B"}, {}, "more than 2 cards; split the file and import it in parts"},
  };
  for (const Case& c : cases) {
    const ParsedFile file = Read(c.text, 2);
    EXPECT_EQ(file.fatal, c.fatal) << c.what;
    std::vector<std::string> names, refusals;
    for (const ParsedContact& p : file.contacts) names.push_back(p.name);
    for (const Refusal& r : file.refused) refusals.push_back(r.place + ": " + r.reason);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(refusals, c.refusals) << c.what;
  }
}

}  // namespace
}  // namespace kestrune::contacts
