// SPDX-License-Identifier: Apache-2.0
#include "contacts/RefusalOrder.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace kestrune::contacts {

std::vector<Refusal> InFileOrder(std::vector<Refusal> fromReader,
                                 const std::vector<Refusal>& fromStore) {
  fromReader.insert(fromReader.end(), fromStore.begin(), fromStore.end());
  const auto first = [](const std::string& place) {
    const auto digit = place.find_first_of("0123456789");
    return digit == std::string::npos ? 0L : std::strtol(place.c_str() + digit, nullptr, 10);
  };
  std::stable_sort(fromReader.begin(), fromReader.end(), [&](const Refusal& a, const Refusal& b) {
    return first(a.place) < first(b.place);
  });
  return fromReader;
}

}  // namespace kestrune::contacts
