// SPDX-License-Identifier: Apache-2.0
#pragma once
// Contacts from CSV: Google Contacts' export (old and new headers), Outlook's,
// and a plain name,number file with or without a header row. Comma or
// semicolon, whichever the first row uses; a UTF-8 BOM is skipped. Quoted
// fields may hold the delimiter, doubled quotes and line breaks. Pure.

#include <istream>

#include "contacts/Contact.h"

namespace kestrune::contacts {

// Entries are placed as "line N" (the line their row starts on). A quoted
// field that never closes makes the file unreadable as a whole.
ParsedFile ReadCsvContacts(std::istream&, size_t maxEntries = kMaxImportEntries);

}  // namespace kestrune::contacts
