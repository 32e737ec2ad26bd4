// SPDX-License-Identifier: Apache-2.0
#include "metrics/Exposition.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace kestrune::metrics {
namespace {

bool NameChar(char c, bool first, bool colonAllowed) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colonAllowed && c == ':');
  return letter || (!first && c >= '0' && c <= '9');
}

void CheckName(std::string_view name, bool metric) {
  bool ok = !name.empty() && (metric || name.substr(0, 2) != "__");
  for (std::size_t i = 0; ok && i < name.size(); ++i) ok = NameChar(name[i], i == 0, metric);
  if (!ok) throw std::invalid_argument(std::string(metric ? "metric" : "label") + " name '" + std::string(name) + "'");
}

std::string Escape(std::string_view text, bool quote) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '\n')
      escaped += "\\n";
    else if (quote && c == '"')
      escaped += "\\\"";
    else
      escaped += c;
  }
  return escaped;
}

}  // namespace

std::string EscapeHelp(std::string_view text) { return Escape(text, false); }
std::string EscapeLabelValue(std::string_view text) { return Escape(text, true); }

std::string FormatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general);
  return std::string(buffer, result.ptr);
}

void Exposition::Family(std::string_view name, std::string_view help, Type type) {
  CheckName(name, true);
  family_ = name;
  type_ = type;
  text_ += "# HELP " + family_ + " " + EscapeHelp(help) + "\n";
  text_ += "# TYPE " + family_ + " " +
           (type == Type::Counter ? "counter" : type == Type::Gauge ? "gauge" : "histogram") + "\n";
}

void Exposition::Line(std::string_view suffix, const Labels& labels,
                      const std::pair<std::string, std::string>* extra, double value) {
  text_ += family_;
  text_ += suffix;
  if (!labels.empty() || extra) {
    text_ += '{';
    bool first = true;
    const auto add = [&](const std::pair<std::string, std::string>& label) {
      CheckName(label.first, false);
      if (!first) text_ += ',';
      first = false;
      text_ += label.first + "=\"" + EscapeLabelValue(label.second) + "\"";
    };
    for (const auto& label : labels) add(label);
    if (extra) add(*extra);
    text_ += '}';
  }
  text_ += ' ' + FormatValue(value) + '\n';
}

void Exposition::Sample(double value, const Labels& labels) {
  if (family_.empty() || type_ == Type::Histogram)
    throw std::invalid_argument("a plain sample outside a counter or gauge family");
  Line("", labels, nullptr, value);
}

void Exposition::Sample(const Histogram::Snapshot& histogram, const Labels& labels) {
  if (family_.empty() || type_ != Type::Histogram)
    throw std::invalid_argument("a histogram sample outside a histogram family");
  for (std::size_t i = 0; i < histogram.cumulative.size(); ++i) {
    const double bound = i < histogram.upperBounds.size() ? histogram.upperBounds[i] : INFINITY;
    const std::pair<std::string, std::string> le{"le", FormatValue(bound)};
    Line("_bucket", labels, &le, static_cast<double>(histogram.cumulative[i]));
  }
  Line("_sum", labels, nullptr, histogram.sum);
  Line("_count", labels, nullptr, static_cast<double>(histogram.count));
}

}  // namespace kestrune::metrics
