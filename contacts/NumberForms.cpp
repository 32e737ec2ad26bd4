// SPDX-License-Identifier: Apache-2.0
#include "contacts/NumberForms.h"

#include <span>
#include <stdexcept>

#include "Kestrune/events/NormaliseNumber.h"
#include "text/Digits.h"

namespace kestrune::contacts {

NumberForms::NumberForms(std::string region) {
  try {
    parties_ = std::make_shared<const numbers::PartyIdentity>(numbers::NumberingPlan{region, ""});
  } catch (const numbers::PlanError&) {
    throw std::invalid_argument("region '" + region +
                                "' is no ISO 3166 country code libphonenumber knows");
  }
}

std::string NumberForms::E164(std::string_view number) const { return parties_->E164(number); }

std::string NumberForms::Standard(std::string_view number) {
  const std::string latin = text::LatinDigits(number);
  const Bytes standard = NormaliseNumber(
      std::span(reinterpret_cast<const std::uint8_t*>(latin.data()), latin.size()));
  return std::string(standard.begin(), standard.end());
}

ContactNumber NumberForms::Forms(std::string_view entered, Label label) const {
  return {std::string(entered), E164(entered), Standard(entered), label};
}

}  // namespace kestrune::contacts
