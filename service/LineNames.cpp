// SPDX-License-Identifier: Apache-2.0
#include "service/LineNames.h"

namespace kestrune::service {

namespace {

nlohmann::json TextOrNull(const std::string& text) { return text.empty() ? nlohmann::json() : nlohmann::json(text); }

}  // namespace

nlohmann::json ToJson(const LineName& name) {
  return {{"box", name.box}, {"line", name.line}, {"label", TextOrNull(name.label)},
          {"department", TextOrNull(name.department)}};
}

LineNames::LineNames(std::vector<LineName> names) : names_(std::move(names)) {
  for (std::size_t i = 0; i < names_.size(); ++i) index_.try_emplace({names_[i].box, names_[i].line}, i);
}

const LineName* LineNames::For(const std::string& box, int line) const {
  auto found = index_.find({box, line});
  if (found == index_.end()) found = index_.find({"*", line});
  return found == index_.end() ? nullptr : &names_[found->second];
}

void LineNames::AddTo(nlohmann::json& json, const std::string& box, int line) const {
  const LineName* name = For(box, line);
  json["line_label"] = name ? TextOrNull(name->label) : nlohmann::json();
  json["department"] = name ? TextOrNull(name->department) : nlohmann::json();
}

std::vector<std::pair<std::string, int>> LineNames::Lines(bool department, const std::string& text,
                                                           const std::vector<std::string>& boxes) const {
  std::vector<std::pair<std::string, int>> lines;
  for (const LineName& name : names_) {
    if ((department ? name.department : name.label) != text) continue;
    if (name.box != "*") {
      lines.emplace_back(name.box, name.line);
      continue;
    }
    for (const std::string& box : boxes)
      if (For(box, name.line) == &name) lines.emplace_back(box, name.line);
  }
  return lines;
}

}  // namespace kestrune::service
