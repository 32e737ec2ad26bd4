// SPDX-License-Identifier: Apache-2.0
#pragma once
// A contact of the phone book: a display name, an optional organisation and
// note, and one or more numbers, each kept as entered beside the forms calls
// are matched by.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::contacts {

enum class Label { Mobile, Work, Home, Other };

std::string_view ToText(Label);
std::optional<Label> LabelFromText(std::string_view);  // "mobile", "work", "home", "other"

struct ContactNumber {
  std::string entered;   // as the user or the imported file wrote it
  std::string e164;      // "+989121234567"; empty where the number does not parse
  std::string standard;  // the library's standard form (NormaliseNumber)
  Label label = Label::Other;
  bool operator==(const ContactNumber&) const = default;
};

// A person has a few numbers; a card or row listing thousands under one name
// is no phone book entry (and its numbers, told apart one against another,
// would keep an import's transaction open for minutes).
inline constexpr size_t kMaxContactNumbers = 50;

// The bounds a contact's texts keep, whichever way they come in (the API, the
// tool, an import): a name or organisation of 256 bytes holds about 128
// Persian letters.
inline constexpr size_t kMaxNameBytes = 256;
inline constexpr size_t kMaxNoteBytes = 4000;
inline constexpr size_t kMaxNumberBytes = 64;

// Why text cannot be a field of a contact, "" when it can: longer than max
// bytes, or holding a control character (C0 or DEL), which a terminal would
// obey and which cut the text short where it is read as a C string. A note
// may hold line breaks and tabs.
std::string TextProblem(std::string_view text, size_t max, bool lineBreaks = false);

struct Contact {
  int64_t id = 0;  // 0 until stored
  std::string name;
  std::string organisation;
  std::string note;
  std::vector<ContactNumber> numbers;
  // The contact's lasting identity across exports and imports (a vCard's UID):
  // the one a file gave it, else "urn:uuid:..." made when it was stored.
  std::string uid = {};
  bool operator==(const Contact&) const = default;
};

// What an import file holds for one contact, before its numbers are put in
// their matching forms; place names it in messages ("card 3, line 40").
struct ParsedNumber {
  std::string entered;
  Label label = Label::Other;
};

struct ParsedContact {
  std::string name, organisation, note;
  std::vector<ParsedNumber> numbers;
  std::string place;
  std::string uid = {};  // a vCard's UID, "" for none
};

// An entry of an import file that was left out, and why.
struct Refusal {
  std::string place;
  std::string reason;
  bool operator==(const Refusal&) const = default;
};

}  // namespace kestrune::contacts

namespace kestrune::contacts {

// An import file read: its entries, the entries left out, and, when the file
// cannot be read as a whole (not this format, a quote never closed, too many
// entries), why; then nothing of it is to be imported.
struct ParsedFile {
  std::vector<ParsedContact> contacts;
  std::vector<Refusal> refused;
  std::string fatal;
};

// Bounds that keep one import's memory and transaction small.
constexpr size_t kMaxImportEntries = 200'000;
constexpr size_t kMaxLineBytes = 64 * 1024;

}  // namespace kestrune::contacts
