// SPDX-License-Identifier: Apache-2.0
// The service's event stream (/api/v1/stream, server-sent events read with
// fetch so that the token can go in a header): followed for as long as the
// page is open, resumed from the last event after a cut.
import { $, sleep } from './dom.js';
import { t } from './i18n.js';
import { page } from './state.js';
import { authHeaders, askForToken } from './http.js';
import { renderLines, takeSnapshot, takeBox, takeLine } from './lines.js';
import { takeCall, loadToday } from './calls.js';
import { searchHistory, loadLoggedBoxes } from './history.js';
import { loadCallbacks } from './callbacks.js';
import { serviceReachable } from './alerts.js';

const KEEPALIVE_GRACE_MS = 40000;  // the service sends a comment every 15 s

const CONNECTION_TEXT = { connecting: 'connection.connecting', live: 'connection.live',
                          down: 'connection.down', stopped: 'connection.stopped' };

export function setConnection(kind) {
  const badge = $('connection');
  badge.className = 'badge ' + (kind === 'stopped' ? 'down' : kind);
  badge.dataset.text = CONNECTION_TEXT[kind];
  badge.textContent = t(CONNECTION_TEXT[kind]);
}

export function reloadEverything() {
  loadToday();
  searchHistory();
  loadCallbacks();
  loadLoggedBoxes();
}

export async function followStream() {
  let retryMs = 1000;
  for (;;) {
    const abort = new AbortController();
    let watchdog = null;
    const feedWatchdog = () => {
      clearTimeout(watchdog);
      watchdog = setTimeout(() => abort.abort(), KEEPALIVE_GRACE_MS);
    };
    try {
      const headers = authHeaders();
      if (page.lastEventId) headers['Last-Event-ID'] = page.lastEventId;
      const response = await fetch('/api/v1/stream', { headers, cache: 'no-store', signal: abort.signal });
      if (response.status === 401) { await askForToken(); continue; }
      if (!response.ok || !response.body) throw new Error('status ' + response.status);
      setConnection('live');
      page.reachable = true;
      serviceReachable(true);
      renderLines();
      retryMs = 1000;
      feedWatchdog();
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let buffered = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        feedWatchdog();
        buffered += decoder.decode(value, { stream: true });
        let end;
        while ((end = buffered.indexOf('\n\n')) >= 0) {
          handleFrame(buffered.slice(0, end));
          buffered = buffered.slice(end + 2);
        }
      }
    } catch (error) {
      // Unreachable, refused or cut: shown below, then tried again.
    }
    clearTimeout(watchdog);
    if ($('connection').dataset.text !== CONNECTION_TEXT.stopped) setConnection('down');
    page.reachable = false;
    serviceReachable(false);
    renderLines();
    await sleep(retryMs);
    retryMs = Math.min(retryMs * 2, 10000);
  }
}

function handleFrame(frame) {
  let event = 'message';
  let data = '';
  for (const line of frame.split('\n')) {
    if (line.startsWith(':')) continue;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
    if (field === 'id') page.lastEventId = value;
    else if (field === 'event') event = value;
    else if (field === 'data') data += value;
  }
  if (!data) return;
  const message = JSON.parse(data);
  switch (event) {
    case 'snapshot': takeSnapshot(message); break;
    case 'box': takeBox(message); break;
    case 'line': takeLine(message); break;
    case 'call': takeCall(message); break;
    case 'reset': reloadEverything(); break;
    case 'shutdown': setConnection('stopped'); break;
    default: break;
  }
}
