// SPDX-License-Identifier: Apache-2.0
// Any bytes as a contacts CSV file: every entry comes back with a name, a
// number and its line, all UTF-8; the entries written back out in the export
// layout read the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "contacts/ContactExport.h"
#include "contacts/CsvContactsReader.h"
#include "contacts/TextDecoding.h"

using namespace kestrune::contacts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const ParsedFile file = ReadCsvContacts(in, 1000);
  if (!file.fatal.empty()) return 0;
  std::vector<Contact> contacts;
  for (const ParsedContact& c : file.contacts) {
    if (c.name.empty() || c.numbers.empty() || !c.place.starts_with("line ")) std::abort();
    if (!IsUtf8(c.name) || !IsUtf8(c.organisation) || !IsUtf8(c.note)) std::abort();
    Contact contact{0, c.name, c.organisation, c.note, {}};
    for (const ParsedNumber& n : c.numbers) contact.numbers.push_back({n.entered, "", "", n.label});
    contacts.push_back(contact);
  }
  if (contacts.empty()) return 0;
  std::istringstream written(ToCsv(contacts));
  const ParsedFile reread = ReadCsvContacts(written, 1000);
  if (!reread.fatal.empty() || reread.contacts.size() != contacts.size()) std::abort();
  // Written and read again, every text and number is as it was.
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    const ParsedContact& again = reread.contacts[i];
    if (again.name != contacts[i].name || again.organisation != contacts[i].organisation ||
        again.note != contacts[i].note || again.numbers.size() != contacts[i].numbers.size())
      std::abort();
    for (std::size_t n = 0; n < again.numbers.size(); ++n)
      if (again.numbers[n].entered != contacts[i].numbers[n].entered) std::abort();
  }
  return 0;
}
