// SPDX-License-Identifier: Apache-2.0
#pragma once
// An import's refusals in the file's order, whichever step refused them: the
// reader (a broken card or row) or the phone book (no usable number). Pure.

#include <vector>

#include "contacts/Contact.h"

namespace kestrune::contacts {

// Ordered by the first number in each place ("card 3 (line 40)", "line 12"),
// refusals of one place kept in the order given.
std::vector<Refusal> InFileOrder(std::vector<Refusal> fromReader,
                                 const std::vector<Refusal>& fromStore);

}  // namespace kestrune::contacts
