// The live page of `kestrune serve`: line panels from the event stream,
// today's calls and the history from the API. Plain script, no libraries.
'use strict';

const $ = (id) => document.getElementById(id);
const STATE_TEXT = { idle: 'Idle', ringing: 'Ringing', 'in-call': 'In call', 'off-hook': 'Off hook' };
const ABSENCE_TEXT = { private: 'Private number', unavailable: 'Number unavailable' };
const KEEPALIVE_GRACE_MS = 40000;  // the service sends a comment every 15 s

const page = {
  token: localStorage.getItem('kestrune-token') || '',
  lastEventId: null,
  boxes: new Map(),   // identity -> box
  lines: new Map(),   // "identity|line" -> {state, call}
  today: new Map(),   // call id -> call
  historyCursor: null,
  tokenWaiters: [],
};

// ---------------------------------------------------------------- HTTP

function authHeaders() {
  return page.token ? { Authorization: 'Bearer ' + page.token } : {};
}

async function getJson(path) {
  const response = await fetch(path, { headers: authHeaders(), cache: 'no-store' });
  if (response.status === 401) { askForToken(); throw new Error('a token is required'); }
  const body = await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(body.error || response.statusText);
  return body;
}

function askForToken() {
  $('token-form').hidden = false;
  $('token').focus();
  return new Promise((resolve) => page.tokenWaiters.push(resolve));
}

$('token-form').addEventListener('submit', (event) => {
  event.preventDefault();
  page.token = $('token').value.trim();
  localStorage.setItem('kestrune-token', page.token);
  $('token-form').hidden = true;
  page.tokenWaiters.splice(0).forEach((resolve) => resolve());
  loadToday();
  searchHistory();
});

// ---------------------------------------------------------------- stream

function setConnection(kind, text) {
  const badge = $('connection');
  badge.className = 'badge ' + kind;
  badge.textContent = text;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function followStream() {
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
      setConnection('live', 'live');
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
    setConnection('down', 'service unreachable, retrying…');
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
    case 'reset': loadToday(); searchHistory(); break;
    case 'shutdown': setConnection('down', 'service stopped'); break;
    default: break;
  }
}

// ---------------------------------------------------------------- state

function takeSnapshot(snapshot) {
  page.boxes.clear();
  for (const box of snapshot.boxes) page.boxes.set(box.identity, box);
  page.lines.clear();
  for (const line of snapshot.lines) page.lines.set(line.box + '|' + line.line, line);
  renderLines();
  renderFilterChoices();
}

function takeBox(box) {
  if (box.connected) page.boxes.set(box.identity, box);
  else page.boxes.delete(box.identity);
  renderLines();
  renderFilterChoices();
}

function takeLine(line) {
  page.lines.set(line.box + '|' + line.line, line);
  renderLines();
}

function takeCall(call) {
  if (Date.parse(call.started_at) >= startOfToday().getTime()) {
    const known = page.today.get(call.id);
    if (!known || known.update <= call.update) page.today.set(call.id, call);
    renderToday();
  }
  upsertHistoryRow(call);
}

// ---------------------------------------------------------------- lines

function callerText(call) {
  if (!call) return { number: '', name: '' };
  if (call.direction === 'out') return { number: call.dialled || 'Dialling…', name: 'outgoing' };
  return { number: call.number || ABSENCE_TEXT[call.absence] || '', name: call.name || '' };
}

function duration(seconds) {
  seconds = Math.max(0, Math.floor(seconds));
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = String(seconds % 60).padStart(2, '0');
  return h ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

function lineKeys() {
  const keys = [];
  const boxes = [...page.boxes.values()].sort((a, b) => a.slot - b.slot);
  for (const box of boxes) {
    let count = box.lines || 0;
    for (const line of page.lines.values())
      if (line.box === box.identity) count = Math.max(count, line.line);
    for (let n = 1; n <= Math.max(count, 1); n++) keys.push({ box, line: n });
  }
  return keys;
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function renderLines() {
  const container = $('lines');
  const keys = lineKeys();
  $('demo').hidden = ![...page.boxes.values()].some((box) => box.virtual);
  if (!keys.length) {
    container.replaceChildren(element('p', 'empty', 'No box is attached.'));
    return;
  }
  const several = page.boxes.size > 1;
  container.replaceChildren(...keys.map(({ box, line }) => {
    const key = box.identity + '|' + line;
    const view = page.lines.get(key) || { state: 'idle', call: null };
    const card = element('article', 'line ' + view.state);
    card.dataset.line = key;
    card.dataset.state = view.state;
    const head = element('div', 'head');
    head.append(element('span', '', 'Line ' + line),
                element('span', '', several ? 'box ' + box.device_number : (box.virtual ? 'demo box' : '')));
    const caller = callerText(view.state === 'idle' ? null : view.call);
    const stateText = element('div', 'state', STATE_TEXT[view.state] || view.state);
    if (view.state === 'in-call' && view.call) {
      const from = Date.parse(view.call.answered_at || view.call.started_at);
      stateText.dataset.since = String(from);
      stateText.textContent = 'In call ' + duration((Date.now() - from) / 1000);
    }
    card.append(head, stateText, element('div', 'caller', caller.number), element('div', 'name', caller.name));
    return card;
  }));
}

setInterval(() => {
  for (const node of document.querySelectorAll('.line .state[data-since]'))
    node.textContent = 'In call ' + duration((Date.now() - Number(node.dataset.since)) / 1000);
}, 1000);

// ---------------------------------------------------------------- calls

function startOfToday() {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate());
}

function clock(iso) {
  return new Date(iso).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

function dateAndClock(iso) {
  return new Date(iso).toLocaleString([], { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

function resultBadge(call) {
  return element('span', 'result ' + call.result, call.result);
}

async function loadToday() {
  try {
    const since = startOfToday().toISOString();
    const body = await getJson('/api/v1/calls?limit=200&since=' + encodeURIComponent(since));
    page.today.clear();
    for (const call of body.calls) page.today.set(call.id, call);
    renderToday();
  } catch (error) {
    // The stream's state shows why; the next reconnect loads again.
  }
}

function renderToday() {
  const list = $('today');
  const calls = [...page.today.values()].sort((a, b) => b.started_at.localeCompare(a.started_at));
  if (!calls.length) {
    list.replaceChildren(element('li', 'empty', 'No calls today.'));
    return;
  }
  list.replaceChildren(...calls.map((call) => {
    const item = element('li');
    item.dataset.callId = call.id;
    const caller = callerText(call);
    const who = element('span', 'who', caller.number + (caller.name ? ' · ' + caller.name : ''));
    item.append(element('span', 'when', clock(call.started_at)), who, resultBadge(call));
    return item;
  }));
}

// ---------------------------------------------------------------- history

function dayStartIso(value, plusDays) {
  const [y, m, d] = value.split('-').map(Number);
  return new Date(y, m - 1, d + plusDays).toISOString();
}

function historyQuery() {
  const params = new URLSearchParams();
  const number = $('f-number').value.trim();
  if (number) params.set('number', number);
  for (const [id, name] of [['f-line', 'line'], ['f-box', 'box'], ['f-result', 'result']])
    if ($(id).value) params.set(name, $(id).value);
  if ($('f-since').value) params.set('since', dayStartIso($('f-since').value, 0));
  if ($('f-until').value) params.set('until', dayStartIso($('f-until').value, 1));
  return params;
}

function filtersActive() {
  return [...historyQuery().keys()].length > 0;
}

function historyRow(call) {
  const row = element('tr');
  row.dataset.callId = call.id;
  row.dataset.update = String(call.update);
  const caller = callerText(call);
  const talk = call.talk_seconds ? duration(call.talk_seconds) : '';
  const result = element('td');
  result.append(resultBadge(call));
  row.append(element('td', '', dateAndClock(call.started_at)), element('td', '', String(call.line)),
             element('td', '', caller.number), element('td', '', call.name), result, element('td', '', talk));
  return row;
}

function upsertHistoryRow(call) {
  const body = $('history');
  const existing = body.querySelector(`tr[data-call-id="${CSS.escape(call.id)}"]`);
  if (existing) {
    if (Number(existing.dataset.update) <= call.update) existing.replaceWith(historyRow(call));
    return;
  }
  // New calls join the unfiltered history at the top; a filtered view is
  // refreshed by searching again.
  if (filtersActive()) return;
  body.prepend(historyRow(call));
  $('history-empty').hidden = true;
  $('history-table').hidden = false;
}

async function searchHistory(more) {
  const params = historyQuery();
  params.set('limit', '50');
  if (more && page.historyCursor) params.set('cursor', page.historyCursor);
  try {
    const body = await getJson('/api/v1/calls?' + params.toString());
    const rows = body.calls.map(historyRow);
    if (more) $('history').append(...rows);
    else $('history').replaceChildren(...rows);
    page.historyCursor = body.next_cursor;
    $('more').hidden = !body.next_cursor;
    const any = $('history').children.length > 0;
    $('history-empty').hidden = any;
    $('history-table').hidden = !any;
  } catch (error) {
    $('history-empty').hidden = false;
    $('history-empty').textContent = 'History unavailable: ' + error.message;
  }
}

function renderFilterChoices() {
  const lines = new Set();
  for (const { line } of lineKeys()) lines.add(line);
  fillSelect($('f-line'), [...lines].sort((a, b) => a - b).map((n) => [String(n), 'line ' + n]));
  fillSelect($('f-box'), [...page.boxes.values()].map((box) => [box.identity, 'box ' + box.device_number]));
}

function fillSelect(select, choices) {
  const chosen = select.value;
  const any = element('option', '', 'any');
  any.value = '';
  select.replaceChildren(any, ...choices.map(([value, text]) => {
    const option = element('option', '', text);
    option.value = value;
    return option;
  }));
  if (choices.some(([value]) => value === chosen)) select.value = chosen;
}

$('filters').addEventListener('submit', (event) => {
  event.preventDefault();
  searchHistory(false);
});
$('more').addEventListener('click', () => searchHistory(true));

$('csv').addEventListener('click', async () => {
  const response = await fetch('/api/v1/calls.csv?' + historyQuery().toString(),
                               { headers: authHeaders(), cache: 'no-store' });
  if (response.status === 401) { askForToken(); return; }
  if (!response.ok) return;
  const link = element('a');
  link.href = URL.createObjectURL(await response.blob());
  link.download = 'calls.csv';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
});

// ---------------------------------------------------------------- start

loadToday();
searchHistory(false);
followStream();
