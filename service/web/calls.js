// SPDX-License-Identifier: Apache-2.0
// Calls as the views show them (their other party, result, names), and the
// list of today's calls, which starts afresh at local midnight.
import { $, element, ltr, own } from './dom.js';
import { t, digitsText, clock } from './i18n.js';
import { page, partyNumber } from './state.js';
import { getJson } from './http.js';
import { upsertHistoryRow, renderFilterChoices } from './history.js';
import { changesCallbacks, loadCallbacksSoon } from './callbacks.js';
import { lineNameNode } from './lines.js';

// What shows of a call's other party: a number (digits, kept left to right)
// or a text in the page's language in its place, and a name.
export function callerText(call) {
  if (!call) return { number: '', text: '', name: '' };
  if (call.direction === 'out')
    return { number: partyNumber(call, call.dialled || ''), text: call.dialled ? '' : t('call.dialling'), name: '' };
  const absence = call.absence ? t('absence.' + call.absence) : '';
  // The phone book's name first; the name the network sent stays beside it.
  const contact = call.contact ? call.contact.name : '';
  const network = call.name || '';
  const name = contact && network && contact !== network ? `${contact} (${network})` : contact || network;
  return { number: partyNumber(call, call.number || ''), text: call.number ? '' : absence, name };
}

// The stream's calls carry no note: a known call keeps the one the API gave,
// and its contact where an update comes without one.
export function withKnownParts(call, known) {
  if (!known) return call;
  const kept = { ...call };
  if (call.contact === undefined && known.number === call.number) kept.contact = known.contact;
  if (call.note === undefined) kept.note = known.note;
  return kept;
}

// The caller as one text for the title, a notification or a screen reader.
export function callerLabel(call) {
  const caller = callerText(call);
  const name = (call && call.contact && call.contact.name) || caller.name;
  return name || (caller.number ? digitsText(caller.number) : caller.text);
}

// A number in its own left-to-right island, or the text said in its place.
export function callerNode(caller, className) {
  return caller.number ? ltr(caller.number, className) : element('span', className, caller.text);
}

// The caller's number and name, each isolated, with the language's mark
// between them (a middle dot reads as a Persian zero).
export function whoNodes(caller) {
  const nodes = [callerNode(caller)];
  if (caller.name) nodes.push(t('text.separator'), own(caller.name));
  return nodes;
}

export function waitingTag() {
  return element('span', 'tag waiting', t('call.waiting'));
}

export function resultBadge(call) {
  return element('span', 'result ' + call.result, t('result.' + call.result));
}

export function startOfToday() {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate());
}

export function takeCall(update) {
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

export async function loadToday() {
  const start = startOfToday().getTime();
  try {
    const since = new Date(start).toISOString();
    const body = await getJson('/api/v1/calls?limit=200&since=' + encodeURIComponent(since));
    page.today.clear();
    for (const call of body.calls) page.today.set(call.id, call);
  } catch (error) {
    // The stream's state shows why; the next reconnect loads again.
  }
  page.todayStart = start;
  renderToday();
}

// Run every second: once local midnight has passed, yesterday's calls leave
// the list (they stay in the history).
export function rollToday() {
  const start = startOfToday().getTime();
  if (start === page.todayStart || !page.todayStart) return;
  page.todayStart = start;
  for (const [id, call] of page.today)
    if (Date.parse(call.started_at) < start) page.today.delete(id);
  renderToday();
  loadToday();
}

export function renderToday() {
  const list = $('today');
  const calls = [...page.today.values()].sort((a, b) => b.started_at.localeCompare(a.started_at));
  if (!calls.length) {
    list.replaceChildren(element('li', 'empty', t('today.none')));
    return;
  }
  list.replaceChildren(...calls.map((call) => {
    const item = element('li');
    item.dataset.callId = call.id;
    const who = element('span', 'who');
    who.append(...whoNodes(callerText(call)));
    if (call.waiting) who.append(' ', waitingTag());
    item.append(element('span', 'when', clock(call.started_at)), who);
    const lineName = lineNameNode(call.box, call.line);
    if (lineName) item.append(lineName);
    item.append(resultBadge(call));
    return item;
  }));
}
