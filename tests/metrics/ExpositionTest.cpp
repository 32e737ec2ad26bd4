// SPDX-License-Identifier: Apache-2.0
#include "metrics/Exposition.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

namespace kestrune::metrics {
namespace {

TEST(Exposition, EscapesHelpAndLabelValues) {
  struct Case {
    std::string text, help, label;
  };
  for (const auto& c : std::vector<Case>{
           {"plain", "plain", "plain"},
           {"a\\b", "a\\\\b", "a\\\\b"},
           {"two\nlines", "two\\nlines", "two\\nlines"},
           {"say \"hi\"", "say \"hi\"", "say \\\"hi\\\""},
           {"\\n", "\\\\n", "\\\\n"},  // a backslash then n, not a newline
           {"tab\tand ünïcode", "tab\tand ünïcode", "tab\tand ünïcode"},
           {"", "", ""}}) {
    EXPECT_EQ(EscapeHelp(c.text), c.help) << c.text;
    EXPECT_EQ(EscapeLabelValue(c.text), c.label) << c.text;
  }
}

TEST(Exposition, ValuesReadBackAsTheSameNumber) {
  for (double value : {0.0, 3.0, -7.0, 0.25, 0.1, 1e21, 123456789012345.0, 2.5e-7}) {
    const std::string text = FormatValue(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
  EXPECT_EQ(FormatValue(42), "42");  // counters print as whole numbers
  EXPECT_EQ(FormatValue(0.0005), "0.0005");  // bucket bounds as people write them
  EXPECT_EQ(FormatValue(INFINITY), "+Inf");
  EXPECT_EQ(FormatValue(-INFINITY), "-Inf");
  EXPECT_EQ(FormatValue(NAN), "NaN");
}

TEST(Exposition, FamiliesWithLabelsAndAHistogram) {
  Exposition out;
  out.Family("kestrune_call_updates_total", "Call updates\nstored.", Type::Counter);
  out.Sample(3, {{"result", "answered"}});
  out.Sample(1, {{"result", "a\"b"}});
  out.Family("kestrune_stream_clients", "Open streams.", Type::Gauge);
  out.Sample(2);
  Histogram histogram({0.5, 1});
  histogram.Observe(0.5);
  histogram.Observe(3);
  out.Family("kestrune_commit_seconds", "Commit time.", Type::Histogram);
  out.Sample(histogram.Read(), {{"log", "calls"}});
  EXPECT_EQ(out.Text(),
            "# HELP kestrune_call_updates_total Call updates\\nstored.\n"
            "# TYPE kestrune_call_updates_total counter\n"
            "kestrune_call_updates_total{result=\"answered\"} 3\n"
            "kestrune_call_updates_total{result=\"a\\\"b\"} 1\n"
            "# HELP kestrune_stream_clients Open streams.\n"
            "# TYPE kestrune_stream_clients gauge\n"
            "kestrune_stream_clients 2\n"
            "# HELP kestrune_commit_seconds Commit time.\n"
            "# TYPE kestrune_commit_seconds histogram\n"
            "kestrune_commit_seconds_bucket{log=\"calls\",le=\"0.5\"} 1\n"
            "kestrune_commit_seconds_bucket{log=\"calls\",le=\"1\"} 1\n"
            "kestrune_commit_seconds_bucket{log=\"calls\",le=\"+Inf\"} 2\n"
            "kestrune_commit_seconds_sum{log=\"calls\"} 3.5\n"
            "kestrune_commit_seconds_count{log=\"calls\"} 2\n");
}

TEST(Exposition, BadNamesAndMisplacedSamplesAreRefused) {
  for (const char* name : {"", "9lives", "has-dash", "has space", "ünï"}) {
    Exposition out;
    EXPECT_THROW(out.Family(name, "", Type::Gauge), std::invalid_argument) << name;
  }
  for (const char* label : {"", "__reserved", "a:b", "1x"}) {
    Exposition out;
    out.Family("ok:name_1", "", Type::Gauge);
    EXPECT_THROW(out.Sample(1, {{label, "v"}}), std::invalid_argument) << label;
  }
  Exposition out;
  EXPECT_THROW(out.Sample(1), std::invalid_argument);
  out.Family("h", "", Type::Histogram);
  EXPECT_THROW(out.Sample(1), std::invalid_argument);
  out.Family("g", "", Type::Gauge);
  EXPECT_THROW(out.Sample(Histogram({1}).Read()), std::invalid_argument);
}

}  // namespace
}  // namespace kestrune::metrics
