#pragma once
// The phone book's name for the number of each call listed: history reads the
// current contacts, so a contact added today names last year's calls too.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "calls/Call.h"
#include "contacts/ContactStore.h"

namespace kestrune::cli {

class CallerNames {
 public:
  // Without names (and one warning on stderr) when the log's contacts cannot
  // be read, e.g. written by a newer version.
  explicit CallerNames(const std::string& logPath);
  ~CallerNames();

  const contacts::ContactMatch* For(const calls::Call&);
  nlohmann::json Json(const calls::Call&);  // {"id", "name", "label"} or null
  std::string CsvCell(const calls::Call&);  // the name, guarded against formulas

 private:
  std::unique_ptr<contacts::ContactStore> store_;
  std::map<std::string, std::optional<contacts::ContactMatch>> seen_;
};

}  // namespace kestrune::cli
