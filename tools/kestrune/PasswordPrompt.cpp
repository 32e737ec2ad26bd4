// SPDX-License-Identifier: Apache-2.0
#include "tools/kestrune/PasswordPrompt.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "tools/kestrune/Arguments.h"

namespace kestrune::cli {
namespace {

// One line from a terminal with its echo off, restored whatever happens.
std::string ReadHidden(const std::string& prompt) {
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  termios old{};
  const bool terminal = tcgetattr(STDIN_FILENO, &old) == 0;
  if (terminal) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  std::fputs("\n", stderr);
  if (!read) throw UsageError{"no password was given"};
  return line;
}

}  // namespace

std::string ReadNewPassword(const std::string& account) {
  if (!isatty(STDIN_FILENO)) {
    std::string line;
    if (!std::getline(std::cin, line)) throw UsageError{"no password on standard input"};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  const std::string first = ReadHidden("password for " + account + ": ");
  const std::string again = ReadHidden("the same again: ");
  if (first != again) throw UsageError{"the two passwords differ; nothing was changed"};
  return first;
}

}  // namespace kestrune::cli
