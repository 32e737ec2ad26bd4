// SPDX-License-Identifier: Apache-2.0
#pragma once
// vCard 2.1, 3.0 and 4.0 as phones and mail programs export them: several
// cards, folded lines, QUOTED-PRINTABLE and CHARSET (2.1), grouped properties
// (item1.TEL), TEL types. FN, N, ORG, NOTE and TEL are read; every other
// property (PHOTO above all) is skipped line by line, never held whole.
// Pure: no state beyond the stream.

#include <istream>

#include "contacts/Contact.h"

namespace kestrune::contacts {

// Entries are placed as "card N (line L)"; a card left out names the line
// and the reason.
ParsedFile ReadVCards(std::istream&, size_t maxEntries = kMaxImportEntries);

}  // namespace kestrune::contacts
