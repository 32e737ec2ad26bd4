// SPDX-License-Identifier: Apache-2.0
#pragma once
// The names an office gives its lines: a label ("Sales 021-8888 1234") and a
// department per line of a box, or per line number of every box ("*"). A
// box's own entry for a line wins over the one for every box; a line with
// neither keeps its bare number (line_label and department null).
//
// Immutable once built: any thread.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::service {

struct LineName {
  std::string box;  // a box identity, or "*" for every box
  int line = 0;
  std::string label, department;  // either may be empty, not both
};

// {"box", "line", "label", "department"}, an empty text as null.
nlohmann::json ToJson(const LineName&);

class LineNames {
 public:
  LineNames() = default;
  // Entries for the same box and line twice are the config reader's to refuse.
  explicit LineNames(std::vector<LineName> names);

  bool Empty() const { return names_.empty(); }
  const LineName* For(const std::string& box, int line) const;
  // Sets "line_label" and "department" (null where not named) on a call's or
  // a line's JSON.
  void AddTo(nlohmann::json& json, const std::string& box, int line) const;
  // The (box, line)s among these boxes whose label (or department) is this
  // text; a "*" entry stands for each box without an entry of its own.
  std::vector<std::pair<std::string, int>> Lines(bool department, const std::string& text,
                                                 const std::vector<std::string>& boxes) const;
  const std::vector<LineName>& All() const { return names_; }

 private:
  std::vector<LineName> names_;
  std::map<std::pair<std::string, int>, std::size_t> index_;
};

}  // namespace kestrune::service
