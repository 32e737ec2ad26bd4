// SPDX-License-Identifier: Apache-2.0
// The line panels: one per line of every attached box, from the stream's
// snapshot and its box and line events.
import { $, element, own } from './dom.js';
import { t, digitsText, duration } from './i18n.js';
import { page } from './state.js';
import { callerText, callerNode, waitingTag } from './calls.js';
import { renderFilterChoices } from './history.js';
import { loadCallbacks } from './callbacks.js';
import { updateAlerts } from './alerts.js';

export function takeSnapshot(snapshot) {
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

export function takeBox(box) {
  if (box.connected) page.boxes.set(box.identity, box);
  else page.boxes.delete(box.identity);
  renderLines();
  renderFilterChoices();
  updateAlerts();
}

export function takeLine(line) {
  page.lines.set(line.box + '|' + line.line, line);
  renderLines();
  updateAlerts();
}

export function lineKeys() {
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

// A line's label and department, a box's own entry before the one for every
// box ("*"); null for a line without a name.
export function lineName(box, line) {
  const named = (identity) => page.lineNames.find((name) => name.box === identity && name.line === line);
  return named(box) || named('*') || null;
}

// The line's label and department as one node, or null.
export function lineNameNode(box, line) {
  const name = lineName(box, line);
  if (!name) return null;
  const node = element('span', 'line-label');
  if (name.label) node.append(own(name.label));
  if (name.label && name.department) node.append(t('text.separator'));
  if (name.department) node.append(own(name.department, 'bdi', 'department'));
  return node;
}

// What a panel's state line says of the time: how long a call has lasted, or
// how long and how many times its line has rung.
function stateText(state, call) {
  if (state === 'in-call' && call) {
    const from = Date.parse(call.answered_at || call.started_at);
    return t('state.in-call_for', { duration: duration((Date.now() - from) / 1000) });
  }
  if (state === 'ringing' && call) {
    const rang = duration((Date.now() - Date.parse(call.started_at)) / 1000);
    return t('state.ringing_for', { duration: rang, count: Math.max(1, call.rings || 0) });
  }
  return t('state.' + state);
}

export function renderLines() {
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
    const state = element('div', 'state', stateText(view.state, call));
    const callerLine = element('div', 'caller');
    callerLine.append(callerNode(caller));
    const nameLine = element('div', 'name');
    if (call && call.direction === 'out') nameLine.textContent = t('result.outgoing');
    else if (caller.name) nameLine.append(own(caller.name));
    if (call && call.waiting) nameLine.append(' ', waitingTag());
    card.append(head);
    const named = lineNameNode(box.identity, line);
    if (named) card.append(named);
    card.append(state, callerLine, nameLine);
    return card;
  }));
}

// The times on the panels move on every second.
export function tickLines() {
  for (const card of document.querySelectorAll('#lines .line')) {
    const view = page.lines.get(card.dataset.line);
    if (!view || !view.call || !page.reachable) continue;
    if (view.state === 'in-call' || view.state === 'ringing')
      card.querySelector('.state').textContent = stateText(view.state, view.call);
  }
}
