// SPDX-License-Identifier: Apache-2.0
#include "calls/CallParty.h"

namespace kestrune::calls {

// The key of an incoming call also draws on its absence, an outgoing call's on the dialled number
// alone.
std::string PartyKeyOf(const Call& c, const numbers::PartyIdentity& parties) {
  return c.direction == Direction::In ? parties.KeyOf(c.number, c.absence) : parties.KeyOf(c.dialled);
}

}  // namespace kestrune::calls
