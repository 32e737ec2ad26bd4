// SPDX-License-Identifier: Apache-2.0
#include "tools/kestrune/Arguments.h"

#include <charconv>

namespace kestrune::cli {

Arguments::Arguments(const std::vector<std::string>& args,
                     const std::set<std::string>& valueOptions) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--") || arg == "--") {
      words_.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    if (const auto equals = name.find('='); equals != std::string::npos) {
      std::string value = name.substr(equals + 1);
      name.resize(equals);
      if (!valueOptions.contains(name)) throw UsageError{"--" + name + " takes no value"};
      values_.emplace_back(name, std::move(value));
      continue;
    }
    if (!valueOptions.contains(name)) {
      flags_.insert(name);
      continue;
    }
    if (i + 1 >= args.size()) throw UsageError{"--" + name + " needs a value"};
    values_.emplace_back(name, args[++i]);
  }
}

std::optional<std::string> Arguments::Value(const std::string& name) const {
  std::optional<std::string> found;
  for (const auto& [key, value] : values_)
    if (key == name) found = value;
  return found;
}

long Arguments::Number(const std::string& name, long min, long max, long fallback) const {
  auto value = Value(name);
  return value ? ParseNumber(*value, min, max, "--" + name) : fallback;
}

void Arguments::Allow(const std::set<std::string>& names) const {
  for (const std::string& flag : flags_)
    if (!names.contains(flag)) throw UsageError{"unknown option --" + flag};
  for (const auto& [key, value] : values_)
    if (!names.contains(key)) throw UsageError{"unknown option --" + key};
}

long ParseNumber(const std::string& text, long min, long max, const std::string& what) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min ||
      value > max)
    throw UsageError{what + " must be a number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not '" + text + "'"};
  return value;
}

}  // namespace kestrune::cli
