// SPDX-License-Identifier: Apache-2.0
#pragma once
// The phone book written out: vCard 4.0 (RFC 6350) and CSV in the Google
// Contacts layout, which both this program and the mail programs read back.
// Pure.

#include <string>
#include <vector>

#include "contacts/Contact.h"

namespace kestrune::contacts {

// One card, CR LF line ends, lines folded at 75 octets between characters:
// UID (the contact's uid), FN, N (from the name), ORG, TEL (a tel: URI where
// the number parses, else text) and NOTE.
std::string ToVCard(const Contact&);

// Name, Organization, Notes, then Phone N - Label / Phone N - Value (the
// number as entered) / Phone N - E.164 (empty where it does not parse) for the
// most numbers any contact has. A cell that a spreadsheet would take for a
// formula (=, +, -, @ first, or a tab or CR) starts with an apostrophe, and so
// does one that starts with an apostrophe itself: reading the file takes one
// apostrophe off a cell that starts with it and one of these, so every text
// reads back as written.
std::string ToCsv(const std::vector<Contact>&);

// The first characters of a cell that the CSV export guards with an apostrophe.
inline constexpr const char* kFormulaGuarded = "=+-@\t\r'";

}  // namespace kestrune::contacts
