// SPDX-License-Identifier: Apache-2.0
// The numbers to call back: missed calls not yet returned by a call to the
// number or an answered call from it, one row per number, newest first
// (/api/v1/calls?unreturned=1).
import { $, element, ltr, own } from './dom.js';
import { t, digitsText, dateAndClock } from './i18n.js';
import { getJson, errorText } from './http.js';
import { addToContactsButton } from './contacts.js';
import { partyNumber } from './state.js';

const callbacks = { list: null, error: '', timer: null };

export async function loadCallbacks() {
  try {
    callbacks.list = (await getJson('/api/v1/calls?unreturned=1&limit=100')).unreturned;
    callbacks.error = '';
  } catch (error) {
    callbacks.error = errorText(error);
  }
  renderCallbacks();
}

// Call updates come in bursts as a call ends; one look at the list after them.
// Whether an ended call can change the list: a missed one, or one that
// returns a listed number (an answered call from it, or a call to it). The
// list is worked out over the whole log, which takes seconds at a million
// calls, so it is not asked for after every call.
export function changesCallbacks(call) {
  if (call.result === 'missed') return true;
  const listed = callbacks.list || [];
  // The far party's key is the same however its number was written.
  const returns = call.direction === 'out' || call.result === 'answered';
  return returns && listed.some((caller) => caller.party_key === call.party_key);
}

export function loadCallbacksSoon() {
  clearTimeout(callbacks.timer);
  callbacks.timer = setTimeout(loadCallbacks, 500);
}

export function renderCallbacks() {
  const list = $('callbacks');
  if (callbacks.error) {
    list.replaceChildren(element('li', 'empty', t('callbacks.unavailable', { error: callbacks.error })));
    return;
  }
  if (!callbacks.list) return;
  if (!callbacks.list.length) {
    list.replaceChildren(element('li', 'empty', t('callbacks.none')));
    return;
  }
  list.replaceChildren(...callbacks.list.map((caller) => {
    const item = element('li');
    item.dataset.number = caller.number;
    const name = (caller.contact && caller.contact.name) || caller.last_call.name || '';
    const who = element('span', 'who');
    if (name) who.append(own(name, 'strong'), ' ');
    const dial = element('a', 'tel');
    const number = partyNumber(caller.last_call, caller.number);
    dial.href = 'tel:' + (caller.last_call.party_e164 || caller.number);
    dial.append(ltr(number));
    dial.setAttribute('aria-label', t('callbacks.call', { caller: name || digitsText(number) }));
    who.append(dial);
    const times = element('span', 'times', t('callbacks.called', { count: caller.times }));
    const when = element('span', 'when', t('callbacks.last', { when: dateAndClock(caller.last_call.started_at) }));
    item.append(who, times, when);
    if (!caller.contact) item.append(addToContactsButton(caller.number, caller.last_call.name));
    return item;
  }));
}
