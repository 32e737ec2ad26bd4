// SPDX-License-Identifier: Apache-2.0
// What the page knows of the service, shared by its views.
export const TYPING_PAUSE_MS = 300;  // a search runs once typing pauses this long

export const page = {
  token: localStorage.getItem('kestrune-token') || '',
  lastEventId: null,
  boxes: new Map(),   // identity -> box
  loggedBoxes: [],    // every box the log has calls of (/api/v1/boxes "logged")
  numbering: null,    // the site's numbering plan (/api/v1/boxes "numbering")
  lines: new Map(),   // "identity|line" -> {state, call}
  lineNames: [],      // the lines' labels and departments (/api/v1/boxes "line_names")
  today: new Map(),   // call id -> call
  todayStart: 0,      // the local midnight that began the day "today" shows
  historyCursor: null,
  historySearches: 0, // how many history searches were asked; the last one is shown
  stats: null,        // the last answer of /api/v1/stats
  historyCalls: new Map(), // call id -> call, for the rows of the history table
  tokenWaiters: [],
  reachable: false,   // the stream is up, so the line panels show what is true now
  alerted: new Map(), // "identity|line" -> the caller text last alerted while it rings
};

// A number as people write it in the site's country: a whole number of the
// country in national form with its area code (+982133445566 as 02133445566,
// whether it came as 33445566 or 0098...), others in E.164; the number as it
// came where the far party has no E.164 form.
export function partyNumber(call, received) {
  const plan = page.numbering;
  const e164 = call && call.party_e164;
  if (!e164 || !plan) return received;
  const own = '+' + plan.country_code;
  return e164.startsWith(own) ? plan.trunk_prefix + e164.slice(own.length) : e164;
}
