// SPDX-License-Identifier: Apache-2.0
// contacts: the phone book in the call log, listed, edited, imported and
// exported.
#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "calls/CallLog.h"
#include "logging/Log.h"
#include "contacts/ContactExport.h"
#include "contacts/ContactJson.h"
#include "contacts/ContactStore.h"
#include "contacts/CsvContactsReader.h"
#include "contacts/RefusalOrder.h"
#include "contacts/VCardReader.h"
#include "tools/kestrune/Arguments.h"
#include "tools/kestrune/Commands.h"
#include "calls/EventFormat.h"
#include "calls/TerminalText.h"
#include "tools/kestrune/ExitCodes.h"
#include "tools/kestrune/LogChoice.h"
#include "tools/kestrune/KeyingProgress.h"

namespace kestrune::cli {
namespace {

namespace fs = std::filesystem;
using contacts::Contact;
using contacts::ContactStore;

// An import file is read whole into memory: this bounds its size (a phone's
// export with photos stays well below it).
constexpr std::uintmax_t kMaxImportBytes = 64ull << 20;

struct Failure {
  std::string message;
};

std::string MegaBytes(std::uintmax_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1 << 20));
  return text;
}

// The call log's contacts; create opens (and makes) a log that is not there yet.
ContactStore Open(const Arguments& arguments, bool create) {
  const std::string path = arguments.Value("db").value_or(calls::CallLog::DefaultPath());
  std::error_code ec;
  if (!create && !fs::exists(path, ec)) throw Failure{"no call log at " + path};
  const auto region = arguments.Value("region");
  if (region) {
    try {
      contacts::NumberForms{*region};
    } catch (const std::invalid_argument& e) {
      throw UsageError{std::string("--region: ") + e.what()};
    }
  }
  {  // validates, creates or migrates the log itself
    calls::CallLog log(path, calls::CallLogOpening{{}, std::nullopt, KeyingProgress()});
  }
  return ContactStore(path, region);
}

// The phone book as it is, for list and export: read only, so that a log the
// user may only read, or on a read-only mount, is listed too and nothing in it
// changes. A region given is the phone book's new setting, which is written.
std::vector<Contact> ReadContacts(const Arguments& arguments) {
  if (arguments.Value("region")) return Open(arguments, false).List();
  const std::string path = CallLogToRead(arguments.Value("db"));
  if (NoFileAt(path)) throw Failure{"no call log at " + path};
  { const calls::CallLog log(path, calls::CallLog::ReadOnly{}); }  // refuses what is no call log
  try {
    return ContactStore(path, ContactStore::ReadOnly{}).List();
  } catch (const contacts::NoPhoneBook&) {
    return {};
  }
}

// Names, numbers and notes come from imported files: each is shown as
// TerminalText, so that no control sequence in them reaches the terminal.
std::string Row(const Contact& c) {
  std::string row = std::to_string(c.id) + "  " + calls::TerminalText(c.name);
  if (!c.organisation.empty()) row += "  (" + calls::TerminalText(c.organisation) + ")";
  for (const contacts::ContactNumber& n : c.numbers)
    row += "  " + std::string(ToText(n.label)) + " " + calls::TerminalText(n.entered);
  if (!c.note.empty()) {
    // One contact, one line: a note's line breaks read as blanks.
    std::string note = c.note;
    for (char& ch : note)
      if (ch == '\n' || ch == '\r') ch = ' ';
    row += "  -- " + calls::TerminalText(note);
  }
  return row;
}

int List(const Arguments& arguments) {
  for (const Contact& c : ReadContacts(arguments)) {
    const std::string line = arguments.Flag("json") ? calls::DumpJson(contacts::ToJson(c)) : Row(c);
    std::printf("%s\n", line.c_str());
  }
  return kExitOk;
}

// NUMBER or LABEL:NUMBER.
contacts::ContactNumber NumberWord(const std::string& word) {
  const auto colon = word.find(':');
  if (colon != std::string::npos) {
    if (const auto label = contacts::LabelFromText(word.substr(0, colon)))
      return {word.substr(colon + 1), "", "", *label};
  }
  return {word, "", "", contacts::Label::Other};
}

int Add(const Arguments& arguments) {
  const auto& words = arguments.Words();
  if (words.size() < 3) throw UsageError{"add takes a NAME and one or more NUMBERs"};
  Contact c;
  c.name = words[1];
  c.organisation = arguments.Value("org").value_or("");
  c.note = arguments.Value("note").value_or("");
  for (size_t i = 2; i < words.size(); ++i) c.numbers.push_back(NumberWord(words[i]));
  ContactStore store = Open(arguments, true);
  const int64_t id = store.Add(c);
  std::printf("%s\n", Row(*store.Get(id)).c_str());
  return kExitOk;
}

int Remove(const Arguments& arguments) {
  if (arguments.Words().size() != 2) throw UsageError{"remove takes a contact's ID"};
  const long id = ParseNumber(arguments.Words()[1], 1, LONG_MAX, "ID");
  ContactStore store = Open(arguments, false);
  if (!store.Remove(id)) throw Failure{"no contact " + std::to_string(id)};
  return kExitOk;
}

bool LooksLikeVCard(const std::string& path) {
  const std::string extension = fs::path(path).extension().string();
  if (extension == ".vcf" || extension == ".vcard") return true;
  if (extension == ".csv") return false;
  std::ifstream in(path, std::ios::binary);
  std::string start(4096, '\0');
  in.read(start.data(), std::streamsize(start.size()));
  start.resize(size_t(in.gcount()));
  for (char& ch : start) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  return start.find("BEGIN:VCARD") != std::string::npos;
}

int Import(const Arguments& arguments) {
  if (arguments.Words().size() != 2) throw UsageError{"import takes one FILE"};
  const std::string& file = arguments.Words()[1];
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw Failure{file + ": no such file"};
  const std::uintmax_t size = fs::file_size(file, ec);
  if (size > kMaxImportBytes)
    throw Failure{file + ": " + MegaBytes(size) + "; an import takes files up to " +
                  MegaBytes(kMaxImportBytes) + " (split it); nothing imported"};
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure{file + ": cannot read it"};
  const contacts::ParsedFile parsed =
      LooksLikeVCard(file) ? contacts::ReadVCards(in) : contacts::ReadCsvContacts(in);
  if (!parsed.fatal.empty()) throw Failure{file + ": " + parsed.fatal + "; nothing imported"};

  const bool dryRun = arguments.Flag("dry-run");
  ContactStore store = Open(arguments, true);
  contacts::ImportReport report = store.Import(parsed.contacts, dryRun);
  const std::vector<contacts::Refusal> refused = contacts::InFileOrder(parsed.refused, report.refused);
  std::printf("%s: %d added, %d merged (same number), %zu refused%s\n",
              calls::TerminalText(file).c_str(), report.added, report.merged, refused.size(),
              dryRun ? " (dry run: nothing stored)" : "");
  // A reason quotes the file's own text (a number, a charset's name).
  for (const contacts::Refusal& r : refused)
    std::printf("  refused %s: %s\n", calls::TerminalText(r.place).c_str(),
                calls::TerminalText(r.reason).c_str());
  return kExitOk;
}

// Written by length, never as C strings: a byte 0 in a stored text (a log
// written before imports refused control characters) cuts nothing short.
void Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int Export(const Arguments& arguments) {
  const std::vector<Contact> all = ReadContacts(arguments);
  if (arguments.Flag("csv")) {
    Write(contacts::ToCsv(all));
  } else {
    for (const Contact& c : all) Write(contacts::ToVCard(c));
  }
  if (std::fflush(stdout) != 0) throw Failure{"cannot write the export"};
  return kExitOk;
}

}  // namespace

int Contacts(const Args& args) {
  Arguments arguments(args, {"db", "region", "org", "note"});
  arguments.Allow({"db", "region", "org", "note", "json", "csv", "dry-run"});
  if (arguments.Words().empty()) throw UsageError{"which: list, add, remove, import or export?"};
  const std::string& what = arguments.Words()[0];
  try {
    if (what == "list") return List(arguments);
    if (what == "add") return Add(arguments);
    if (what == "remove") return Remove(arguments);
    if (what == "import") return Import(arguments);
    if (what == "export") return Export(arguments);
  } catch (const Failure& failure) {
    logging::Error(calls::TerminalText(failure.message));
    return kExitFailed;
  } catch (const calls::CallLogError& error) {
    logging::Error(calls::TerminalText(error.what()));
    return kExitFailed;
  } catch (const contacts::ContactStoreError& error) {
    logging::Error(calls::TerminalText(error.what()));
    return kExitFailed;
  }
  throw UsageError{"unknown contacts command '" + what + "'"};
}

}  // namespace kestrune::cli
