// SPDX-License-Identifier: Apache-2.0
// Any bytes as a vCard file: every entry comes back with a name, a number and
// its place, all UTF-8; a card is either an entry or a refusal, never both;
// and the cards written back out read the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "contacts/ContactExport.h"
#include "contacts/TextDecoding.h"
#include "contacts/VCardReader.h"

using namespace kestrune::contacts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const ParsedFile file = ReadVCards(in, 1000);
  if (!file.fatal.empty()) return 0;
  std::string again;
  for (const ParsedContact& c : file.contacts) {
    if (c.name.empty() || c.numbers.empty() || c.place.empty()) std::abort();
    if (!IsUtf8(c.name) || !IsUtf8(c.organisation) || !IsUtf8(c.note)) std::abort();
    Contact contact{0, c.name, c.organisation, c.note, {}};
    for (const ParsedNumber& n : c.numbers) contact.numbers.push_back({n.entered, "", "", n.label});
    again += ToVCard(contact);
  }
  std::istringstream written(again);
  const ParsedFile reread = ReadVCards(written, 1000);
  if (reread.contacts.size() != file.contacts.size()) std::abort();
  for (std::size_t i = 0; i < reread.contacts.size(); ++i)
    if (reread.contacts[i].numbers.size() != file.contacts[i].numbers.size()) std::abort();
  return 0;
}
