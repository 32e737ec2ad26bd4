// SPDX-License-Identifier: Apache-2.0
// What the page knows of the service, shared by its views.
export const TYPING_PAUSE_MS = 300;  // a search runs once typing pauses this long

export const page = {
  token: localStorage.getItem('kestrune-token') || '',
  lastEventId: null,
  boxes: new Map(),   // identity -> box
  loggedBoxes: [],    // every box the log has calls of (/api/v1/boxes "logged")
  lines: new Map(),   // "identity|line" -> {state, call}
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
