// SPDX-License-Identifier: Apache-2.0
// The live page of `kestrune serve`: line panels from the event stream,
// today's calls and the history from the API, alerts while a line rings,
// the phone book and the statistics. Plain ES modules, no libraries; this
// one starts the others once all of them are loaded.
import { $ } from './dom.js';
import { startTokenForm } from './http.js';
import { followStream, setConnection, reloadEverything } from './stream.js';
import { tickLines } from './lines.js';
import { loadToday, rollToday } from './calls.js';
import { searchHistory, loadLoggedBoxes, startHistory } from './history.js';
import { loadContacts, startContacts } from './contacts.js';
import { loadStats, startStats } from './stats.js';
import { startAlerts } from './alerts.js';
import { applyLanguage, applyTheme, startSettings } from './settings.js';

function showView(view) {
  for (const button of document.querySelectorAll('.view-switch'))
    button.setAttribute('aria-pressed', String(button.dataset.view === view));
  for (const section of document.querySelectorAll('.calls-view')) section.hidden = view !== 'calls';
  $('stats-view').hidden = view !== 'stats';
  $('contacts-view').hidden = view !== 'contacts';
  if (view === 'stats') loadStats();
  if (view === 'contacts') loadContacts();
}

for (const button of document.querySelectorAll('.view-switch'))
  button.addEventListener('click', () => showView(button.dataset.view));

startTokenForm(reloadEverything);
startSettings();
startHistory();
startContacts();
startStats();
startAlerts();
applyTheme();
applyLanguage();
setConnection('connecting');
loadToday();
searchHistory(false);
loadLoggedBoxes();
followStream();
setInterval(() => {
  tickLines();
  rollToday();
}, 1000);
