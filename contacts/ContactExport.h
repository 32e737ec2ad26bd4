// SPDX-License-Identifier: Apache-2.0
#pragma once
// The phone book written out: vCard 4.0 (RFC 6350) and CSV in the Google
// Contacts layout, which both this program and the mail programs read back.
// Pure.

#include <string>
#include <vector>

#include "contacts/Contact.h"

namespace kestrune::contacts {

// One card, CR LF line ends, lines folded at 75 octets between characters.
std::string ToVCard(const Contact&);

// Name, Organization, Notes, then Phone N - Label / Phone N - Value for the
// most numbers any contact has. A cell that a spreadsheet would take for a
// formula (=, +, -, @ first) starts with an apostrophe.
std::string ToCsv(const std::vector<Contact>&);

}  // namespace kestrune::contacts
