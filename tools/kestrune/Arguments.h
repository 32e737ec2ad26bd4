// SPDX-License-Identifier: Apache-2.0
#pragma once
// The command line after the command's name: words, and options written
// --name, --name VALUE or --name=VALUE.

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrune::cli {

class Arguments {
 public:
  // valueOptions: the options that take a value; every other --name is a flag.
  // Throws UsageError for an option without its value.
  Arguments(const std::vector<std::string>& args, const std::set<std::string>& valueOptions);

  const std::vector<std::string>& Words() const { return words_; }
  bool Flag(const std::string& name) const { return flags_.contains(name); }
  std::optional<std::string> Value(const std::string& name) const;
  // The option's value as a number in [min, max]; fallback when it is absent.
  long Number(const std::string& name, long min, long max, long fallback) const;
  // Throws UsageError for an option that is none of these.
  void Allow(const std::set<std::string>& names) const;

 private:
  std::vector<std::string> words_;
  std::set<std::string> flags_;
  std::vector<std::pair<std::string, std::string>> values_;
};

struct UsageError {
  std::string message;
};

long ParseNumber(const std::string& text, long min, long max, const std::string& what);

}  // namespace kestrune::cli
