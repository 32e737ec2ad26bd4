// SPDX-License-Identifier: Apache-2.0
#pragma once
// Which number of a call is its far party's: the caller's of an incoming call,
// the one dialled for an outgoing call.

#include <string>

#include "calls/Call.h"
#include "numbers/PartyIdentity.h"

namespace kestrune::calls {

std::string PartyKeyOf(const Call&, const numbers::PartyIdentity&);

}  // namespace kestrune::calls
