// SPDX-License-Identifier: Apache-2.0
// The live page of `kestrune serve`: line panels from the event stream,
// today's calls and the history from the API, alerts while a line rings.
// Plain script, no libraries; every text comes from the language tables of
// texts.js (one file per language under i18n/). notes.js, callbacks.js and
// contacts.js, loaded before this file, only define functions; this file
// starts them once everything they use is defined.
'use strict';

const $ = (id) => document.getElementById(id);
const KEEPALIVE_GRACE_MS = 40000;  // the service sends a comment every 15 s
const TYPING_PAUSE_MS = 300;       // a search runs once typing pauses this long
const MIN_SEARCH_CHARS = 3;        // the log's trigram index finds nothing shorter
const RING_REPEAT_MS = 5000;       // the ring sound repeats this often while a line rings

const page = {
  token: localStorage.getItem('kestrune-token') || '',
  lastEventId: null,
  boxes: new Map(),   // identity -> box
  loggedBoxes: [],    // every box the log has calls of (/api/v1/boxes "logged")
  lines: new Map(),   // "identity|line" -> {state, call}
  today: new Map(),   // call id -> call
  historyCursor: null,
  historySearches: 0, // how many history searches were asked; the last one is shown
  stats: null,        // the last answer of /api/v1/stats
  historyCalls: new Map(), // call id -> call, for the rows of the history table
  tokenWaiters: [],
  reachable: false,   // the stream is up, so the line panels show what is true now
  alerted: new Map(), // "identity|line" -> the caller text last alerted while it rings
};

// ---------------------------------------------------------------- settings and texts

const LANGUAGES = window.KESTRUNE_LANGUAGES || {};

// The first of the browser's languages that the page speaks, else English.
function browserLanguage() {
  for (const tag of navigator.languages || [navigator.language || 'en']) {
    const code = String(tag).toLowerCase().split('-')[0];
    if (LANGUAGES[code]) return code;
  }
  return 'en';
}

const settings = {
  language: LANGUAGES[localStorage.getItem('kestrune-language')] ? localStorage.getItem('kestrune-language')
                                                                   : browserLanguage(),
  digits: localStorage.getItem('kestrune-digits') || 'native',
  theme: localStorage.getItem('kestrune-theme') || 'system',
  ringSound: localStorage.getItem('kestrune-ring-sound') === 'on',
};

function language() { return LANGUAGES[settings.language] || LANGUAGES.en; }

function t(key, params) {
  const text = language().texts[key] ?? (LANGUAGES.en && LANGUAGES.en.texts[key]) ?? key;
  return text.replace(/\{(\w+)\}/g, (_, name) => (params && params[name] !== undefined ? String(params[name]) : ''));
}

// The locale dates and numbers are shown in: the language's, with the digits
// the user chose where the language has a choice.
function locale() {
  const digits = language().digits || {};
  return digits[settings.digits] || digits.latn || language().locale;
}

// Text made of ASCII digits (a phone number, a line number, a duration) in
// the chosen digits; everything else in it is kept.
function digitsText(text) {
  const format = new Intl.NumberFormat(locale(), { useGrouping: false });
  return String(text).replace(/[0-9]/g, (digit) => format.format(Number(digit)));
}

// A number or a time stays left to right inside right-to-left text.
function ltr(text, className) {
  const node = element('bdi', className ? 'ltr ' + className : 'ltr', digitsText(text));
  node.dir = 'ltr';
  return node;
}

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

// A write: the body as JSON (or as the given type), the answer as JSON.
async function send(method, path, body, type = 'application/json') {
  const headers = authHeaders();
  if (body !== undefined) headers['Content-Type'] = type;
  const response = await fetch(path, {
    method, headers, cache: 'no-store',
    body: body === undefined ? undefined : type === 'application/json' ? JSON.stringify(body) : body,
  });
  if (response.status === 401) { askForToken(); throw new Error(t('error.token')); }
  const answer = response.status === 204 ? {} : await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(answer.error || response.statusText);
  return answer;
}

// Saves what path answers as a file named filename.
async function download(path, filename) {
  const response = await fetch(path, { headers: authHeaders(), cache: 'no-store' });
  if (response.status === 401) { askForToken(); return; }
  if (!response.ok) return;
  const link = element('a');
  link.href = URL.createObjectURL(await response.blob());
  link.download = filename;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// fn runs once calls to the returned function pause for ms.
function debounced(fn, ms) {
  let timer = null;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => fn(...args), ms);
  };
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
  loadCallbacks();
  loadLoggedBoxes();
});

// ---------------------------------------------------------------- stream

const CONNECTION_TEXT = { connecting: 'connection.connecting', live: 'connection.live',
                           down: 'connection.down', stopped: 'connection.stopped' };

function setConnection(kind) {
  const badge = $('connection');
  badge.className = 'badge ' + (kind === 'stopped' ? 'down' : kind);
  badge.dataset.text = CONNECTION_TEXT[kind];
  badge.textContent = t(CONNECTION_TEXT[kind]);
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
      setConnection('live');
      page.reachable = true;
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
    setConnection('down');
    page.reachable = false;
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
    case 'reset': loadToday(); searchHistory(); loadCallbacks(); loadLoggedBoxes(); break;
    case 'shutdown': setConnection('stopped'); break;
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
  updateAlerts();
  // Connected again: what was missed meanwhile may have changed the list.
  loadCallbacks();
}

function takeBox(box) {
  if (box.connected) page.boxes.set(box.identity, box);
  else page.boxes.delete(box.identity);
  renderLines();
  renderFilterChoices();
  updateAlerts();
}

function takeLine(line) {
  page.lines.set(line.box + '|' + line.line, line);
  renderLines();
  updateAlerts();
}

function takeCall(update) {
  const call = withKnownParts(update, page.today.get(update.id) || page.historyCalls.get(update.id));
  if (!page.loggedBoxes.some((box) => box.identity === call.box)) {
    page.loggedBoxes.push({ identity: call.box, device_number: call.slot, virtual: call.virtual });
    renderFilterChoices();
  }
  if (call.ended_at && changesCallbacks(call)) loadCallbacksSoon();
  if (Date.parse(call.started_at) >= startOfToday().getTime()) {
    const known = page.today.get(call.id);
    if (!known || known.update <= call.update) page.today.set(call.id, call);
    renderToday();
  }
  upsertHistoryRow(call);
}

// ---------------------------------------------------------------- lines

// What shows of a call's other party: a number (digits, kept left to right)
// or a text in the page's language in its place, and a name.
function callerText(call) {
  if (!call) return { number: '', text: '', name: '' };
  if (call.direction === 'out')
    return { number: call.dialled || '', text: call.dialled ? '' : t('call.dialling'), name: '' };
  const absence = call.absence ? t('absence.' + call.absence) : '';
  // The phone book's name first; the name the network sent stays beside it.
  const contact = call.contact ? call.contact.name : '';
  const network = call.name || '';
  const name = contact && network && contact !== network ? `${contact} (${network})` : contact || network;
  return { number: call.number || '', text: call.number ? '' : absence, name };
}

// The stream's calls carry no note: a known call keeps the one the API gave,
// and its contact where an update comes without one.
function withKnownParts(call, known) {
  if (!known) return call;
  const kept = { ...call };
  if (call.contact === undefined && known.number === call.number) kept.contact = known.contact;
  if (call.note === undefined) kept.note = known.note;
  return kept;
}

// The caller as one text for the title, a notification or a screen reader.
function callerLabel(call) {
  const caller = callerText(call);
  const name = (call && call.contact && call.contact.name) || caller.name;
  return name || (caller.number ? digitsText(caller.number) : caller.text);
}

// A number in its own left-to-right island, or the text said in its place.
function callerNode(caller, className) {
  return caller.number ? ltr(caller.number, className) : element('span', className, caller.text);
}

function duration(seconds) {
  seconds = Math.max(0, Math.floor(seconds));
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = String(seconds % 60).padStart(2, '0');
  return digitsText(h ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`);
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
    // Until the stream has said which boxes there are, nothing is claimed.
    if (!page.reachable) container.replaceChildren();
    else container.replaceChildren(element('p', 'empty', t('lines.none')),
                                   element('p', 'help', t('lines.none_help')));
    return;
  }
  const several = page.boxes.size > 1;
  container.replaceChildren(...keys.map(({ box, line }) => {
    const key = box.identity + '|' + line;
    const known = page.lines.get(key) || { state: 'idle', call: null };
    // While the service cannot be reached, no panel claims a line is idle.
    const view = page.reachable ? known : { state: 'unknown', call: null };
    const card = element('article', 'line ' + view.state);
    card.dataset.line = key;
    card.dataset.state = view.state;
    const head = element('div', 'head');
    head.append(element('span', '', t('line.name', { line: digitsText(line) })),
                element('span', '', several ? t('line.box', { box: digitsText(box.device_number) })
                                            : (box.virtual ? t('line.demo_box') : '')));
    const call = view.state === 'idle' || view.state === 'unknown' ? null : view.call;
    const caller = callerText(call);
    const stateText = element('div', 'state', t('state.' + view.state));
    if (view.state === 'in-call' && call) {
      const from = Date.parse(call.answered_at || call.started_at);
      stateText.dataset.since = String(from);
      stateText.textContent = t('state.in-call_for', { duration: duration((Date.now() - from) / 1000) });
    }
    const callerLine = element('div', 'caller');
    callerLine.append(callerNode(caller));
    const nameLine = element('div', 'name', caller.name);
    if (call && call.direction === 'out') nameLine.textContent = t('result.outgoing');
    if (call && call.waiting) nameLine.append(' ', waitingTag());
    card.append(head, stateText, callerLine, nameLine);
    return card;
  }));
}

function waitingTag() {
  return element('span', 'tag waiting', t('call.waiting'));
}

setInterval(() => {
  for (const node of document.querySelectorAll('.line .state[data-since]'))
    node.textContent = t('state.in-call_for', { duration: duration((Date.now() - Number(node.dataset.since)) / 1000) });
}, 1000);

// ---------------------------------------------------------------- alerts

// While a line rings: the tab's title says so, a screen reader is told, a
// desktop notification shows the caller (once the user allowed them), and a
// ring sounds if the user turned it on. A caller that arrives after the first
// ring updates the title, the announcement and the notification.
function updateAlerts() {
  const ringing = [];
  for (const { box, line } of lineKeys()) {
    const key = box.identity + '|' + line;
    const view = page.lines.get(key);
    if (view && view.state === 'ringing') ringing.push({ key, line, label: callerLabel(view.call) });
  }
  const first = ringing[0];
  document.title = !first ? t('page.title')
    : first.label ? t('page.ringing_title', { caller: first.label, line: digitsText(first.line) })
                  : t('page.ringing_title_unknown', { line: digitsText(first.line) });
  for (const key of [...page.alerted.keys()])
    if (!ringing.some((ring) => ring.key === key)) page.alerted.delete(key);
  for (const ring of ringing) {
    if (page.alerted.get(ring.key) === ring.label) continue;
    const firstRing = !page.alerted.has(ring.key);
    page.alerted.set(ring.key, ring.label);
    const line = digitsText(ring.line);
    $('announce').textContent = ring.label ? t('announce.ringing', { line, caller: ring.label })
                                           : t('announce.ringing_unknown', { line });
    notify(ring.key, line, ring.label);
    if (firstRing) ringSound.start();
  }
  if (!ringing.length) ringSound.stop();
}

function notificationsOffered() {
  return typeof Notification === 'function' && window.isSecureContext;
}

function notify(key, line, label) {
  if (!notificationsOffered() || Notification.permission !== 'granted') return;
  try {
    // One notification per ringing line: a later caller replaces it.
    new Notification(t('notification.ringing', { line }),
                     { body: label || t('notification.unknown_caller'), tag: 'kestrune-ring-' + key });
  } catch (error) {
    // A browser that offers the API but refuses it here shows nothing.
  }
}

// A ring made with Web Audio: two short bursts of a 425 Hz tone, repeated
// while a line rings. Browsers start sound only after a gesture, so the
// context is made when the user turns the sound on.
const ringSound = {
  context: null,
  timer: null,
  prepare() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!this.context && Context) this.context = new Context();
    if (this.context && this.context.state === 'suspended') this.context.resume();
  },
  burst() {
    if (!settings.ringSound || !this.context) return;
    const now = this.context.currentTime;
    for (const offset of [0, 0.6]) {
      const tone = this.context.createOscillator();
      const gain = this.context.createGain();
      tone.frequency.value = 425;
      gain.gain.setValueAtTime(0.0001, now + offset);
      gain.gain.exponentialRampToValueAtTime(0.2, now + offset + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, now + offset + 0.4);
      tone.connect(gain).connect(this.context.destination);
      tone.start(now + offset);
      tone.stop(now + offset + 0.45);
    }
  },
  start() {
    if (this.timer) return;
    this.burst();
    this.timer = setInterval(() => this.burst(), RING_REPEAT_MS);
  },
  stop() {
    clearInterval(this.timer);
    this.timer = null;
  },
};

// ---------------------------------------------------------------- calls

function startOfToday() {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate());
}

function clock(iso) {
  return new Intl.DateTimeFormat(locale(), { hour: '2-digit', minute: '2-digit' }).format(new Date(iso));
}

// In Persian the calendar is the Solar Hijri one, through the locale's -u-ca-persian.
function dateAndClock(iso) {
  return new Intl.DateTimeFormat(locale(), { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' })
    .format(new Date(iso));
}

function resultBadge(call) {
  return element('span', 'result ' + call.result, t('result.' + call.result));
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
    list.replaceChildren(element('li', 'empty', t('today.none')));
    return;
  }
  list.replaceChildren(...calls.map((call) => {
    const item = element('li');
    item.dataset.callId = call.id;
    const caller = callerText(call);
    const who = element('span', 'who');
    who.append(callerNode(caller));
    if (caller.name) who.append(' · ' + caller.name);
    if (call.waiting) who.append(' ', waitingTag());
    item.append(element('span', 'when', clock(call.started_at)), who, resultBadge(call));
    return item;
  }));
}

// ---------------------------------------------------------------- history

function dayStartIso(value, plusDays) {
  const [y, m, d] = value.split('-').map(Number);
  return new Date(y, m - 1, d + plusDays).toISOString();
}

// The search box's text when the log can look it up, else nothing.
function searchText() {
  const text = $('f-search').value.trim();
  return [...text].length >= MIN_SEARCH_CHARS ? text : '';
}

function historyQuery() {
  const params = new URLSearchParams();
  if (searchText()) params.set('q', searchText());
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
  page.historyCalls.set(call.id, call);
  const row = element('tr');
  row.dataset.callId = call.id;
  row.dataset.update = String(call.update);
  const caller = callerText(call);
  const cell = (label, ...content) => {
    const td = element('td');
    td.dataset.label = label;
    td.append(...content);
    return td;
  };
  const number = cell(t('history.number'), callerNode(caller));
  if (call.waiting) number.append(' ', waitingTag());
  const actions = cell(t('history.actions'), noteButton(call));
  if (caller.number && !call.contact) actions.append(addToContactsButton(caller.number, call.name));
  row.append(cell(t('history.started'), dateAndClock(call.started_at)),
             cell(t('history.line'), digitsText(call.line)), number,
             cell(t('history.name'), caller.name), cell(t('history.result'), resultBadge(call)),
             cell(t('history.talk'), call.talk_seconds ? ltr(duration(call.talk_seconds)) : ''),
             noteCell(call), actions);
  return row;
}

function upsertHistoryRow(call) {
  const body = $('history');
  const existing = body.querySelector(`tr[data-call-id="${CSS.escape(call.id)}"]`);
  if (existing) {
    if (Number(existing.dataset.update) > call.update) return;
    // A note being written stays open; the row takes the call when it closes.
    if (existing.querySelector('.note-editor')) page.historyCalls.set(call.id, call);
    else existing.replaceWith(historyRow(call));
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
  // Searches typed one after another may be answered out of order: only the
  // latest one's answer is shown.
  const asked = ++page.historySearches;
  try {
    const body = await getJson('/api/v1/calls?' + params.toString());
    if (asked !== page.historySearches) return;
    if (!more) page.historyCalls.clear();
    const rows = body.calls.map(historyRow);
    if (more) $('history').append(...rows);
    else $('history').replaceChildren(...rows);
    page.historyCursor = body.next_cursor;
    $('more').hidden = !body.next_cursor;
    const any = $('history').children.length > 0;
    $('history-empty').hidden = any;
    $('history-empty').textContent = t('history.none');
    $('history-table').hidden = !any;
  } catch (error) {
    if (asked !== page.historySearches) return;
    $('history-empty').hidden = false;
    $('history-empty').textContent = t('history.unavailable', { error: error.message });
  }
}

async function loadLoggedBoxes() {
  try {
    page.loggedBoxes = (await getJson('/api/v1/boxes')).logged || [];
    renderFilterChoices();
  } catch (error) {
    // The attached boxes still fill the choice; the next reset loads again.
  }
}

// Every box of the log, attached or not: attached ones first by their
// number, then the others by their last call. Boxes that would read alike
// are told apart by their identity.
function boxChoices() {
  const boxes = new Map();
  for (const box of page.loggedBoxes) boxes.set(box.identity, { ...box, attached: false });
  for (const box of page.boxes.values()) boxes.set(box.identity, { ...box, attached: true });
  const ordered = [...boxes.values()].filter((box) => box.attached)
    .sort((a, b) => a.device_number - b.device_number)
    .concat([...boxes.values()].filter((box) => !box.attached));
  const label = (box) => t(box.attached ? 'history.box_choice' : 'history.box_choice_gone',
                           { box: digitsText(box.device_number) });
  return ordered.map((box) => {
    const alike = ordered.filter((other) => label(other) === label(box)).length > 1;
    return [box.identity, alike ? `${label(box)} · ${box.identity}` : label(box)];
  });
}

function renderFilterChoices() {
  const lines = new Set();
  for (const { line } of lineKeys()) lines.add(line);
  fillSelect($('f-line'), [...lines].sort((a, b) => a - b)
    .map((n) => [String(n), t('history.line_choice', { line: digitsText(n) })]));
  fillSelect($('f-box'), boxChoices());
}

function fillSelect(select, choices) {
  const chosen = select.value;
  const any = element('option', '', t('history.any'));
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

$('csv').addEventListener('click', () => download('/api/v1/calls.csv?' + historyQuery().toString(), 'calls.csv'));

// The search runs as the user pauses typing; text too short to look up says so.
function renderSearchHint() {
  const typed = [...$('f-search').value.trim()].length;
  $('f-search-hint').textContent = typed && typed < MIN_SEARCH_CHARS
    ? t('history.search_short', { count: digitsText(MIN_SEARCH_CHARS) }) : '';
}
const searchAsTyped = debounced(() => searchHistory(false), TYPING_PAUSE_MS);
$('f-search').addEventListener('input', () => {
  renderSearchHint();
  searchAsTyped();
});
$('f-search-clear').addEventListener('click', () => {
  $('f-search').value = '';
  renderSearchHint();
  searchHistory(false);
  $('f-search').focus();
});

// ---------------------------------------------------------------- statistics

const RESULT_COLOURS = { answered: 'var(--call)', missed: 'var(--bad)', outgoing: 'var(--off)',
                         interrupted: 'var(--muted)', ringing: 'var(--ring)' };
const RESULT_KINDS = ['answered', 'missed', 'outgoing', 'interrupted', 'ringing']
  .map((key) => ({ key, colour: RESULT_COLOURS[key] }));

function percent(value) {
  return value === null ? '–' : new Intl.NumberFormat(locale(), { style: 'percent', maximumFractionDigits: 0 }).format(value);
}

function decimal(value) {
  return value === null ? '–' : new Intl.NumberFormat(locale(), { maximumFractionDigits: 1 }).format(value);
}

function dayLabel(iso, options) {
  return new Intl.DateTimeFormat(locale(), options).format(new Date(iso));
}

async function loadStats() {
  const days = Number($('stats-period').value);
  const now = new Date();
  const since = new Date(now.getFullYear(), now.getMonth(), now.getDate() - days + 1);
  const params = new URLSearchParams({ since: since.toISOString(), until: now.toISOString(), bucket: 'day',
                                       offset: String(-now.getTimezoneOffset()) });
  try {
    page.stats = await getJson('/api/v1/stats?' + params.toString());
    $('stats-error').hidden = true;
  } catch (error) {
    page.stats = null;
    $('stats-error').hidden = false;
    $('stats-error').textContent = t('stats.unavailable', { error: error.message });
  }
  renderStats();
}

function renderStats() {
  const stats = page.stats;
  for (const id of ['stats-summary', 'stats-days', 'stats-legend', 'stats-hours', 'stats-top'])
    $(id).replaceChildren();
  if (!stats) return;
  const number = (n) => digitsText(n);
  const summary = [
    ['stats.total', number(stats.counts.total)], ['result.answered', number(stats.counts.answered)],
    ['result.missed', number(stats.counts.missed)], ['result.outgoing', number(stats.counts.outgoing)],
    ['stats.answer_rate', percent(stats.answer_rate)], ['stats.missed_rate', percent(stats.missed_rate)],
    ['stats.mean_rings', decimal(stats.mean_rings_before_answer)],
    ['stats.mean_talk', stats.mean_talk_seconds === null ? '–' : duration(stats.mean_talk_seconds)],
  ];
  $('stats-summary').replaceChildren(...summary.map(([key, value]) => {
    const item = element('div', 'figure');
    item.dataset.figure = key;
    item.append(element('dt', '', t(key)), element('dd', '', value));
    return item;
  }));

  const rtl = language().dir === 'rtl';
  const bars = stats.series.map((bucket, index) => ({
    label: dayLabel(bucket.start, { weekday: 'short', month: 'short', day: 'numeric' }),
    tick: index % Math.max(1, Math.ceil(stats.series.length / 10)) === 0 ? dayLabel(bucket.start, { day: 'numeric' }) : '',
    values: bucket,
  }));
  $('stats-days').append(KestruneCharts.stackedBarChart({
    bars, kinds: RESULT_KINDS, rtl, label: t('stats.per_day'), tickLabel: number,
    describe: (bar, kind, value) => `${bar.label}: ${number(value)} ${t('result.' + kind.key)}`,
  }));
  $('stats-legend').replaceChildren(...RESULT_KINDS.map((kind) => {
    const item = element('span', 'legend-item', t('result.' + kind.key));
    item.style.setProperty('--swatch', kind.colour);
    return item;
  }));

  // The service counts weekdays from Sunday; the rows follow the language's own week.
  const weekdayName = (day) => new Intl.DateTimeFormat(locale(), { weekday: 'short' })
    .format(new Date(Date.UTC(2026, 0, 4 + day)));  // 2026-01-04 was a Sunday
  const firstDay = language().weekStartsOn || 0;
  const rows = [0, 1, 2, 3, 4, 5, 6].map((offset) => {
    const day = (firstDay + offset) % 7;
    return { key: day, label: weekdayName(day), cells: stats.by_weekday_and_hour[day] };
  });
  $('stats-hours').append(KestruneCharts.heatMap({
    rows, rtl, label: t('stats.busy_hours'),
    columnLabels: [...Array(24).keys()].map((hour) => number(hour)),
    describe: (row, hour, value) => t('stats.hour_cell', { day: row.label, hour: number(hour), calls: number(value) }),
  }));

  $('stats-top').replaceChildren(...stats.top_callers.map((caller) => {
    const item = element('li');
    item.append(ltr(caller.number));
    if (caller.name) item.append(' · ' + caller.name);
    item.append(' ', element('span', 'count', t('stats.caller_calls', { calls: number(caller.calls), missed: number(caller.missed) })));
    return item;
  }));
}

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
$('stats-period').addEventListener('change', loadStats);

// ---------------------------------------------------------------- settings

// The page's fixed texts carry their keys (data-text, data-placeholder); the
// rest is drawn again in the chosen language.
function applyLanguage() {
  const lang = language();
  document.documentElement.lang = settings.language;
  document.documentElement.dir = lang.dir;
  for (const node of document.querySelectorAll('[data-text]')) node.textContent = t(node.dataset.text);
  for (const node of document.querySelectorAll('[data-placeholder]')) node.placeholder = t(node.dataset.placeholder);
  $('s-language').value = settings.language;
  const digitChoice = Object.keys(lang.digits || {}).length > 1;
  $('s-digits-choice').hidden = !digitChoice;
  $('s-digits').value = settings.digits === 'latn' ? 'latn' : 'native';
  renderLines();
  renderToday();
  renderFilterChoices();
  for (const row of [...$('history').children]) {
    const call = page.historyCalls.get(row.dataset.callId);
    if (call) row.replaceWith(historyRow(call));
  }
  if (!$('history-empty').hidden && !$('history').children.length) $('history-empty').textContent = t('history.none');
  renderSearchHint();
  renderCallbacks();
  renderContacts();
  page.alerted.clear();
  updateAlerts();
  renderNotificationState();
  renderStats();
}

const systemDark = window.matchMedia('(prefers-color-scheme: dark)');

function applyTheme() {
  const dark = settings.theme === 'dark' || (settings.theme === 'system' && systemDark.matches);
  document.documentElement.dataset.theme = dark ? 'dark' : 'light';
  $('s-theme').value = settings.theme;
}

function renderNotificationState() {
  const button = $('s-notifications');
  const state = $('s-notifications-state');
  if (!notificationsOffered()) {
    button.hidden = true;
    state.textContent = t('settings.notifications_unsupported');
    return;
  }
  const permission = Notification.permission;
  button.hidden = permission !== 'default';
  state.textContent = permission === 'granted' ? t('settings.notifications_on')
                    : permission === 'denied' ? t('settings.notifications_blocked') : '';
}

function remember(name, value) {
  settings[name] = value;
  localStorage.setItem('kestrune-' + name.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase()),
                       typeof value === 'boolean' ? (value ? 'on' : 'off') : value);
}

$('s-language').replaceChildren(...Object.entries(LANGUAGES).map(([code, lang]) => {
  const option = element('option', '', lang.name);
  option.value = code;
  option.lang = code;
  return option;
}));
$('s-language').addEventListener('change', (event) => { remember('language', event.target.value); applyLanguage(); });
$('s-digits').addEventListener('change', (event) => { remember('digits', event.target.value); applyLanguage(); });
$('s-theme').addEventListener('change', (event) => { remember('theme', event.target.value); applyTheme(); });
systemDark.addEventListener('change', applyTheme);
$('s-ring-sound').checked = settings.ringSound;
$('s-ring-sound').addEventListener('change', (event) => {
  remember('ringSound', event.target.checked);
  if (settings.ringSound) ringSound.prepare();
});
// Asked for once, by the user's own click; never when the page loads.
$('s-notifications').addEventListener('click', async () => {
  if (notificationsOffered()) await Notification.requestPermission();
  renderNotificationState();
});

// ---------------------------------------------------------------- start

startContacts();
applyTheme();
applyLanguage();
setConnection('connecting');
loadToday();
searchHistory(false);
loadLoggedBoxes();
followStream();
