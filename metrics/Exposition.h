// SPDX-License-Identifier: Apache-2.0
#pragma once
// Writes metrics in the Prometheus text exposition format, version 0.0.4:
//
//   # HELP kestrune_call_updates_total Call updates stored, by result.
//   # TYPE kestrune_call_updates_total counter
//   kestrune_call_updates_total{result="answered"} 12
//
// A family is begun once (its HELP and TYPE lines) and its samples follow it
// directly, as the format requires. Metric and label names are checked (a bad
// one is a programming error: std::invalid_argument); label values and help
// texts may hold anything and are escaped.
//
// Pure: no I/O; one writer per thread.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/Histogram.h"

namespace kestrune::metrics {

inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

using Labels = std::vector<std::pair<std::string, std::string>>;

enum class Type { Counter, Gauge, Histogram };

class Exposition {
 public:
  void Family(std::string_view name, std::string_view help, Type type);
  // A sample of the current counter or gauge family.
  void Sample(double value, const Labels& labels = {});
  // The _bucket, _sum and _count samples of the current histogram family.
  void Sample(const Histogram::Snapshot& histogram, const Labels& labels = {});

  const std::string& Text() const { return text_; }

 private:
  void Line(std::string_view suffix, const Labels& labels, const std::pair<std::string, std::string>* extra,
            double value);

  std::string text_;
  std::string family_;
  Type type_ = Type::Counter;
};

// "\\" for a backslash, "\\n" for a newline and, in label values only, "\\\"" for
// a double quote.
std::string EscapeHelp(std::string_view text);
std::string EscapeLabelValue(std::string_view text);
// The shortest text that reads back as the same double, in the style of
// printf %g ("0.0005", "1e+21"); +Inf, -Inf, NaN.
std::string FormatValue(double value);

}  // namespace kestrune::metrics
