// SPDX-License-Identifier: Apache-2.0
#include "logging/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace kestrune::logging {
namespace {

struct LineCase {
  const char* name;
  Form form;
  Level level;
  const char* stamp;
  const char* text;
  const char* expected;
};

class LineForms : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineForms, AreWrittenAsTheirReaderExpects) {
  const LineCase& c = GetParam();
  EXPECT_EQ(FormatLine(c.form, c.level, "kestrune serve", c.stamp, c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineForms,
    ::testing::Values(
        LineCase{"TerminalTagged", Form::Terminal, Level::Warning, "", "no box", "kestrune serve: no box\n"},
        LineCase{"TerminalStamped", Form::Terminal, Level::Info, "20:15:03.123", "line 1  in",
                 "20:15:03.123  line 1  in\n"},
        LineCase{"JournalError", Form::Journal, Level::Error, "", "cannot listen", "<3>cannot listen\n"},
        LineCase{"JournalWarning", Form::Journal, Level::Warning, "", "no box", "<4>no box\n"},
        LineCase{"JournalInfoDropsTheStamp", Form::Journal, Level::Info, "20:15:03.123", "line 1  in",
                 "<6>line 1  in\n"},
        LineCase{"JournalDebug", Form::Journal, Level::Debug, "", "detail", "<7>detail\n"},
        // A line of its own would reach the journal at its default priority.
        LineCase{"JournalEveryLinePrefixed", Form::Journal, Level::Error, "", "first\nsecond",
                 "<3>first\n<3>second\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogLevels, ParseTheirNamesOnly) {
  for (Level level : {Level::Error, Level::Warning, Level::Info, Level::Debug})
    EXPECT_EQ(ParseLevel(LevelName(level)), level);
  for (const char* wrong : {"", "Info", "warn", "verbose", "3"}) EXPECT_FALSE(ParseLevel(wrong)) << wrong;
}

class Threshold : public ::testing::Test {
 protected:
  void TearDown() override { SetThreshold(Level::Info); }

  static std::string Written(const auto& write) {
    ::testing::internal::CaptureStderr();
    write();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(Threshold, DropsLinesBelowTheChosenLevel) {
  SetForm(Form::Journal);
  SetThreshold(Level::Warning);
  EXPECT_EQ(Written([] {
              Debug("d");
              Info("i");
              Warning("w");
              Error("e");
            }),
            "<4>w\n<3>e\n");
  SetThreshold(Level::Debug);
  EXPECT_EQ(Written([] {
              Debug("d");
              Writef(Level::Info, "call %d", 7);
            }),
            "<7>d\n<6>call 7\n");
  SetForm(Form::Terminal);
}

TEST_F(Threshold, TheCommandLinesChoiceWinsOverTheConfigFiles) {
  SetThreshold(Level::Error);
  SetDefaultThreshold(Level::Debug);
  EXPECT_FALSE(Enabled(Level::Warning));
  EXPECT_TRUE(Enabled(Level::Error));
}

struct StreamCase {
  const char* name;
  const char* value;  // %D and %I: the device and inode of the stream
  bool names;
};

class JournalStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(JournalStream, NamesOnlyThatDeviceAndInode) {
  std::string value = GetParam().value;
  for (auto [mark, number] : {std::pair{"%D", "2049"}, std::pair{"%I", "123456"}})
    if (auto at = value.find(mark); at != std::string::npos) value.replace(at, 2, number);
  EXPECT_EQ(JournalStreamNames(value, 2049, 123456), GetParam().names) << value;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalStream,
    ::testing::Values(StreamCase{"Same", "%D:%I", true}, StreamCase{"OtherInode", "%D:123457", false},
                      StreamCase{"OtherDevice", "2050:%I", false}, StreamCase{"NoColon", "2049123456", false},
                      StreamCase{"Empty", "", false}, StreamCase{"Trailing", "%D:%Ix", false},
                      StreamCase{"Signed", "%D:-%I", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormOfStderr, IsTheJournalsOnlyWhenTheVariableNamesStderr) {
  struct stat status {};
  ASSERT_EQ(fstat(STDERR_FILENO, &status), 0);
  const std::string own = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  const std::string other = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino + 1);
  unsetenv("JOURNAL_STREAM");
  EXPECT_EQ(FormOfStderr(), Form::Terminal);
  setenv("JOURNAL_STREAM", other.c_str(), 1);  // inherited, but stderr was sent elsewhere
  EXPECT_EQ(FormOfStderr(), Form::Terminal);
  setenv("JOURNAL_STREAM", own.c_str(), 1);
  EXPECT_EQ(FormOfStderr(), Form::Journal);
  unsetenv("JOURNAL_STREAM");
}

}  // namespace
}  // namespace kestrune::logging
