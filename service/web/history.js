// SPDX-License-Identifier: Apache-2.0
// The history: calls searched by text, number, line, box, result and dates,
// fifty at a time, kept up to date by the stream; exported as CSV.
import { $, element, ltr, own, debounced } from './dom.js';
import { t, digitsText, duration, dateAndClock } from './i18n.js';
import { page, TYPING_PAUSE_MS } from './state.js';
import { getJson, download, errorText } from './http.js';
import { callerText, callerNode, waitingTag, resultBadge, renderToday } from './calls.js';
import { lineKeys, lineNameNode, renderLines } from './lines.js';
import { noteButton, noteCell } from './notes.js';
import { addToContactsButton } from './contacts.js';
import { datePickers } from './datepicker.js';

const MIN_SEARCH_CHARS = 3;  // the log's trigram index finds nothing shorter

// The search box's text when the log can look it up, else nothing.
function searchText() {
  const text = $('f-search').value.trim();
  return [...text].length >= MIN_SEARCH_CHARS ? text : '';
}

export function historyQuery() {
  const params = new URLSearchParams();
  if (searchText()) params.set('q', searchText());
  const number = $('f-number').value.trim();
  if (number) params.set('number', number);
  for (const [id, name] of [['f-line', 'line'], ['f-box', 'box'], ['f-result', 'result']])
    if ($(id).value) params.set(name, $(id).value);
  const { since, until } = datePickers.range();
  if (since) params.set('since', since.toISOString());
  if (until) params.set('until', until.toISOString());
  return params;
}

function filtersActive() {
  return [...historyQuery().keys()].length > 0;
}

export function historyRow(call) {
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
  const line = cell(t('history.line'), digitsText(call.line));
  const lineName = lineNameNode(call.box, call.line);
  if (lineName) line.append(' ', lineName);
  const name = cell(t('history.name'));
  if (caller.name) name.append(own(caller.name));
  row.append(cell(t('history.started'), dateAndClock(call.started_at)),
             line, number, name,
             cell(t('history.result'), resultBadge(call)),
             cell(t('history.talk'), call.talk_seconds ? ltr(duration(call.talk_seconds)) : ''),
             noteCell(call), actions);
  return row;
}

export function upsertHistoryRow(call) {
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

export async function searchHistory(more) {
  const { since, until } = datePickers.range();
  if (since && until && since >= until) {
    ++page.historySearches;
    $('history-empty').hidden = false;
    $('history-empty').textContent = t('history.range_reversed');
    return;
  }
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
    $('history-empty').textContent = t('history.unavailable', { error: errorText(error) });
  }
}

export async function loadLoggedBoxes() {
  try {
    const boxes = await getJson('/api/v1/boxes');
    page.loggedBoxes = boxes.logged || [];
    page.numbering = boxes.numbering || null;
    // Until the site's area code is set, a local caller is its digits alone.
    $('numbering-hint').hidden = !page.numbering || !!page.numbering.area_code;
    page.lineNames = boxes.line_names || [];
    renderFilterChoices();
    renderLines();
    renderToday();
    renderHistory();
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
    // An option holds text only: the identity is isolated by marks of its own.
    return [box.identity, alike ? `${label(box)}${t('text.separator')}\u2068${box.identity}\u2069` : label(box)];
  });
}

export function renderFilterChoices() {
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

// The search runs as the user pauses typing; text too short to look up says so.
export function renderSearchHint() {
  const typed = [...$('f-search').value.trim()].length;
  $('f-search-hint').textContent = typed && typed < MIN_SEARCH_CHARS
    ? t('history.search_short', { count: MIN_SEARCH_CHARS }) : '';
}

export function renderHistory() {
  renderFilterChoices();
  for (const row of [...$('history').children]) {
    const call = page.historyCalls.get(row.dataset.callId);
    if (call) row.replaceWith(historyRow(call));
  }
  if (!$('history-empty').hidden && !$('history').children.length) $('history-empty').textContent = t('history.none');
  renderSearchHint();
  datePickers.render();
}

export function startHistory() {
  datePickers.start(() => searchHistory(false));
  $('filters').addEventListener('submit', (event) => {
    event.preventDefault();
    searchHistory(false);
  });
  $('more').addEventListener('click', () => searchHistory(true));
  $('csv').addEventListener('click', () => download('/api/v1/calls.csv?' + historyQuery().toString(), 'calls.csv'));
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
}
