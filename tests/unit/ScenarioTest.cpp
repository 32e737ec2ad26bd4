// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/sim/Scenario.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <ostream>
#include <span>

#include "Kestrune/events/DtmfDecoder.h"
#include "Kestrune/platform/sim/CallerIdEncoding.h"
#include "Kestrune/platform/sim/ReadScenarioText.h"
#include "Kestrune/platform/sim/ScenarioFile.h"
#include "tests/support/Escaped.h"

namespace kestrune {
namespace {

constexpr const char* kDate = "12131530";

std::vector<ScenarioStep> Parse(std::string_view text) {
  ParsedScenario parsed = ParseScenario(text, "test.txt", kDate);
  if (auto* error = std::get_if<ScenarioError>(&parsed)) {
    ADD_FAILURE() << error->Describe();
    return {};
  }
  return std::get<std::vector<ScenarioStep>>(parsed);
}

Bytes AsBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
std::uint8_t SumOf(const Bytes& b, std::size_t from) {
  return static_cast<std::uint8_t>(std::accumulate(b.begin() + from, b.end(), 0));
}

TEST(Scenario, StepsKeepTheirOrderTimesAndBoxes) {
  auto steps = Parse(
      "# a comment\n"
      "plug A\n"
      "\n"
      "wait 1.5s   # trailing comment\n"
      "plug B usb-2\n"
      "wait 250ms\n"
      "silent B\n"
      "unplug A\n");
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[0].kind, ScenarioStep::Kind::Plug);
  EXPECT_EQ(steps[0].identity, "sim:A");
  EXPECT_EQ(steps[1].waitMs, 1500);
  EXPECT_EQ(steps[2].identity, "usb-2");
  EXPECT_EQ(steps[2].sourceLine, 5);
  EXPECT_EQ(steps[3].waitMs, 250);
  EXPECT_EQ(steps[4].kind, ScenarioStep::Kind::Silent);
  EXPECT_EQ(steps[4].box, "B");
  EXPECT_EQ(steps[5].kind, ScenarioStep::Kind::Unplug);
  EXPECT_EQ(steps[5].box, "A");
}

TEST(Scenario, RepeatEndsAScenarioThatWaits) {
  auto steps = Parse("plug A\nwait 1s\nring A 1\nrepeat\n");
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[3].kind, ScenarioStep::Kind::Repeat);
  EXPECT_EQ(steps[3].sourceLine, 4);
}

struct MessageCase {
  const char* step;
  Bytes message;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.step; }

class ScenarioMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ScenarioMessages, BecomeTheDeviceMessageABoxSends) {
  auto steps = Parse(std::string("plug A\n") + GetParam().step + "\n");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1].box, "A");
  EXPECT_EQ(steps[1].message, GetParam().message) << GetParam().step;
}

INSTANTIATE_TEST_SUITE_P(
    LineEvents, ScenarioMessages,
    ::testing::Values(MessageCase{"ring A 2", {104, 4, 2, 1}},
                      MessageCase{"ring A 1 3", {104, 4, 1, 3}},
                      MessageCase{"missed A 1", {100, 3, 1}},
                      MessageCase{"answer A 1", {101, 3, 1}},
                      MessageCase{"hook-on A 2", {102, 3, 2}},
                      MessageCase{"hook-off A 2", {103, 3, 2}},
                      MessageCase{"disconnect A 1", {105, 3, 1}},
                      MessageCase{"disconnect-alt A 1", {106, 3, 1}},
                      MessageCase{"dial A 2 0912", {109, 7, 2, 10, 9, 1, 2}},
                      MessageCase{"callerid A 1 dtmf 123", {107, 6, 1, 1, 2, 3}},
                      MessageCase{"raw A 0x6D 4 1 200", {0x6D, 4, 1, 200}}),
    [](const auto& info) { return testing::CaseName(info.param.step); });

TEST(Scenario, SdmfCarriesDateNumberAndAChecksumThatSumsToZero) {
  auto steps = Parse("plug A\ncallerid A 3 sdmf 09121234567 date=01021230\n");
  ASSERT_EQ(steps.size(), 2u);
  const Bytes& m = steps[1].message;
  Bytes expectedData = Cat({{0x04, 19}, AsBytes("01021230"), AsBytes("09121234567")});
  ASSERT_EQ(m.size(), 3 + expectedData.size() + 1);
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 3), (Bytes{108, static_cast<std::uint8_t>(m.size()), 3}));
  EXPECT_EQ(Bytes(m.begin() + 3, m.end() - 1), expectedData);
  EXPECT_EQ(SumOf(m, 3), 0);
}

TEST(Scenario, MdmfCarriesItsParametersAndAbsenceReasons) {
  auto steps = Parse(
      "plug A\n"
      "callerid A 1 mdmf number=0211234567 name=\"Sara Ahmadi\"\n"
      "callerid A 2 mdmf number=private name=unavailable date=01010000\n");
  ASSERT_EQ(steps.size(), 3u);
  const Bytes& named = steps[1].message;
  Bytes body = Cat(
      {{1, 8}, AsBytes(kDate), {2, 10}, AsBytes("0211234567"), {7, 11}, AsBytes("Sara Ahmadi")});
  EXPECT_EQ(Bytes(named.begin() + 3, named.end() - 1),
            Cat({{0x80, static_cast<std::uint8_t>(body.size())}, body}));
  EXPECT_EQ(SumOf(named, 3), 0);

  const Bytes& hidden = steps[2].message;
  body = Cat({{1, 8}, AsBytes("01010000"), {4, 1, 'P'}, {8, 1, 'O'}});
  EXPECT_EQ(Bytes(hidden.begin() + 3, hidden.end() - 1),
            Cat({{0x80, static_cast<std::uint8_t>(body.size())}, body}));
}

struct ErrorCase {
  std::string_view text;
  int line;
  const char* reasonPart;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << testing::Escaped(c.text);
}

class ScenarioErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScenarioErrors, NameFileLineAndReason) {
  ParsedScenario parsed = ParseScenario(GetParam().text, "demo.txt", kDate);
  auto* error = std::get_if<ScenarioError>(&parsed);
  ASSERT_NE(error, nullptr) << GetParam().text;
  EXPECT_EQ(error->file, "demo.txt");
  EXPECT_EQ(error->line, GetParam().line);
  EXPECT_NE(error->reason.find(GetParam().reasonPart), std::string::npos) << error->reason;
  EXPECT_EQ(error->Describe().rfind("demo.txt:" + std::to_string(GetParam().line) + ": ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioErrors,
    ::testing::Values(ErrorCase{"plug A\nfly A 1\n", 2, "unknown step 'fly'"},
                      ErrorCase{"wait 2 minutes\n", 1, "usage: wait DURATION"},
                      ErrorCase{"wait soon\n", 1, "duration"},
                      ErrorCase{"ring A 1\n", 1, "not plugged in"},
                      ErrorCase{"plug A\nunplug A\nring A 1\n", 3, "not plugged in"},
                      ErrorCase{"plug A\nplug A\n", 2, "plugged in already"},
                      ErrorCase{"silent A\n", 1, "not plugged in"},
                      ErrorCase{"plug A\nsilent A 1\n", 2, "usage: silent BOX"},
                      ErrorCase{"plug A\nring A 0\n", 2, "a line must be a number from 1 to 255"},
                      ErrorCase{"plug A\ndial A 1 12*4\n", 2, "DTMF digits"},
                      ErrorCase{"plug A\ncallerid A 1 fsk 123\n", 2, "dtmf, sdmf or mdmf"},
                      ErrorCase{"plug A\ncallerid A 1 sdmf 1 date=2024\n", 2, "MMDDHHMM"},
                      ErrorCase{"plug A\ncallerid A 1 mdmf name=\"open\n", 2, "unterminated quote"},
                      ErrorCase{"plug A\ncallerid A 1 mdmf colour=red\n", 2, "unknown option"},
                      ErrorCase{"plug A\nraw A 1 256\n", 2, "a byte"},
                      ErrorCase{"plug A\ndial A 1 "
                                "12345678901234567890123456789012345678901234567890"
                                "12345678901234567890123456789012345678901234567890\n",
                                2, "at most 49 DTMF digits"},
                      // One digit more than a box's message gives a number for.
                      ErrorCase{"plug A\ndial A 1 "
                                "12345678901234567890123456789012345678901234567890\n",
                                2, "at most 49 DTMF digits, not 50"},
                      ErrorCase{"plug A\ncallerid A 1 dtmf "
                                "12345678901234567890123456789012345678901234567890\n",
                                2, "at most 49 DTMF digits"},
                      // A NUL in a box name, which the next line would misname.
                      ErrorCase{std::string_view("plug A\0B\nring AB 1\n", 18), 1, "byte 0"},
                      ErrorCase{"plug A\nring A 1 \x1b[2J\n", 2, "byte 27"},
                      ErrorCase{"plug A\nwait 1s\nrepeat\nring A 1\n", 4, "'repeat' is the last step"},
                      ErrorCase{"plug A\nring A 1\nrepeat\n", 3, "needs a wait"},
                      ErrorCase{"plug A\nwait 1s\nrepeat 2\n", 3, "usage: repeat"}),
    [](const auto& info) { return testing::CaseName(info.param.text); });

TEST(Scenario, DialOfAsManyDigitsAsABoxDecodesIsAccepted) {
  const std::string digits(kMaxDtmfDigits, '7');
  auto steps = Parse("plug A\ndial A 1 " + digits + "\n");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(DecodeDtmf(std::span(steps[1].message).subspan(3)), Bytes(digits.begin(), digits.end()));
}

// Files that are no scenario text, made in a folder of the test's own.
class ScenarioFiles : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
 protected:
  static void SetUpTestSuite() {
    namespace fs = std::filesystem;
    folder_ = fs::temp_directory_path() / ("kestrune-scenarios-" + std::to_string(::getpid()));
    fs::create_directories(folder_ / "folder");
    fs::create_symlink("/dev/zero", folder_ / "zero-link");
    ::mkfifo((folder_ / "fifo").c_str(), 0600);
    std::ofstream(folder_ / "huge.txt") << std::string(kMaxScenarioBytes + 1, '#');
    std::ofstream(folder_ / "good.txt") << "plug A\nring A 1\n";
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }
  static std::string Path(const std::string& name) {
    return name.starts_with("/") ? name : (folder_ / name).string();
  }
  static inline std::filesystem::path folder_;
};

TEST_P(ScenarioFiles, AreRefusedWithTheirPathAndReasonNeverRead) {
  const std::string path = Path(GetParam().first);
  ParsedScenario parsed = LoadScenarioFile(path);
  auto* error = std::get_if<ScenarioError>(&parsed);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->Describe().rfind(path + ": ", 0), 0u) << error->Describe();
  EXPECT_NE(error->reason.find(GetParam().second), std::string::npos) << error->reason;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioFiles,
    ::testing::Values(std::pair{"folder", "is a directory"}, std::pair{"/dev/zero", "not a regular file"},
                      std::pair{"zero-link", "not a regular file"}, std::pair{"fifo", "not a regular file"},
                      std::pair{"huge.txt", "larger than 1 MB"}, std::pair{"missing.txt", "cannot be read"}));

TEST_F(ScenarioFiles, ARegularFileIsRead) {
  ParsedScenario parsed = LoadScenarioFile(Path("good.txt"));
  ASSERT_TRUE(std::holds_alternative<std::vector<ScenarioStep>>(parsed));
  EXPECT_EQ(std::get<std::vector<ScenarioStep>>(parsed).size(), 2u);
}

}  // namespace
}  // namespace kestrune
