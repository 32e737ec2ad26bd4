// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/sim/CallerIdEncoding.h"

#include <stdexcept>

namespace kestrune {
namespace {

constexpr std::uint8_t kSdmfType = 0x04;
constexpr std::uint8_t kMdmfType = 0x80;
constexpr std::uint8_t kParamDateTime = 1;
constexpr std::uint8_t kParamNumber = 2;
constexpr std::uint8_t kParamNumberAbsent = 4;
constexpr std::uint8_t kParamName = 7;
constexpr std::uint8_t kParamNameAbsent = 8;

bool AllDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

void CheckDate(const std::string& date) {
  if (date.size() != 8 || !AllDigits(date))
    throw std::invalid_argument("a date is MMDDHHMM, eight digits, not '" + date + "'");
}

// Closes an FSK message: the byte that brings the sum of all its bytes to 0 mod 256.
Bytes WithChecksum(Bytes data) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : data) sum = static_cast<std::uint8_t>(sum + b);
  data.push_back(static_cast<std::uint8_t>(-sum));
  return data;
}

void AppendParameter(Bytes& data, std::uint8_t type, std::string_view value) {
  data.push_back(type);
  data.push_back(static_cast<std::uint8_t>(value.size()));
  data.insert(data.end(), value.begin(), value.end());
}

// "private" and "unavailable" stand for the reason codes 'P' and 'O'.
void AppendField(Bytes& data, std::uint8_t type, std::uint8_t absentType,
                 const std::optional<std::string>& value) {
  if (!value) return;
  if (*value == "private")
    AppendParameter(data, absentType, "P");
  else if (*value == "unavailable")
    AppendParameter(data, absentType, "O");
  else
    AppendParameter(data, type, *value);
}

}  // namespace

Bytes DeviceMessage(std::uint8_t code, std::uint8_t line, const Bytes& rest) {
  if (rest.size() + 3 > 100)
    throw std::invalid_argument("the device message would be " + std::to_string(rest.size() + 3) +
                                " bytes long; a box sends at most 100");
  Bytes message;
  message.reserve(rest.size() + 3);
  message.push_back(code);
  message.push_back(static_cast<std::uint8_t>(rest.size() + 3));
  message.push_back(line);
  message.insert(message.end(), rest.begin(), rest.end());
  return message;
}

Bytes DtmfCodes(std::string_view digits) {
  if (digits.empty() || !AllDigits(digits))
    throw std::invalid_argument("DTMF digits are 0 to 9, not '" + std::string(digits) + "'");
  if (digits.size() > kMaxDtmfDigits)
    throw std::invalid_argument("at most " + std::to_string(kMaxDtmfDigits) +
                                " DTMF digits, not " + std::to_string(digits.size()) +
                                ": a box's message of more gives no number");
  Bytes codes;
  for (char c : digits) codes.push_back(c == '0' ? 10 : static_cast<std::uint8_t>(c - '0'));
  return codes;
}

Bytes SdmfData(const std::string& date, const std::string& number) {
  CheckDate(date);
  if (number.size() > 80) throw std::invalid_argument("the number is too long");
  Bytes data = {kSdmfType, static_cast<std::uint8_t>(8 + number.size())};
  data.insert(data.end(), date.begin(), date.end());
  data.insert(data.end(), number.begin(), number.end());
  return WithChecksum(std::move(data));
}

Bytes MdmfData(const MdmfFields& fields) {
  Bytes body;
  if (!fields.date.empty()) {
    CheckDate(fields.date);
    AppendParameter(body, kParamDateTime, fields.date);
  }
  AppendField(body, kParamNumber, kParamNumberAbsent, fields.number);
  AppendField(body, kParamName, kParamNameAbsent, fields.name);
  if (body.size() > 90) throw std::invalid_argument("the caller-ID data is too long");
  Bytes data = {kMdmfType, static_cast<std::uint8_t>(body.size())};
  data.insert(data.end(), body.begin(), body.end());
  return WithChecksum(std::move(data));
}

}  // namespace kestrune
