// SPDX-License-Identifier: Apache-2.0
// The numbers to call back: missed calls not yet returned by a call to the
// number or an answered call from it, one row per number, newest first
// (/api/v1/calls?unreturned=1).
import { $, element, ltr, own } from './dom.js';
import { t, digitsText, dateAndClock } from './i18n.js';
import { getJson, errorText } from './http.js';
import { addToContactsButton } from './contacts.js';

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
  if (call.direction === 'out') {
    // A dialled number's digits end with those of its standard form, whatever
    // prefix (0, 0098, +98) the standard form folds away.
    const dialled = (call.dialled || '').replace(/\D/g, '');
    return listed.some((caller) => {
      const core = (caller.number_standard || '').replace(/^0+/, '');
      return core.length >= 3 && dialled.endsWith(core);
    });
  }
  return call.result === 'answered' && listed.some((caller) => caller.number_standard === call.number_standard);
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
    dial.href = 'tel:' + caller.number;
    dial.append(ltr(caller.number));
    dial.setAttribute('aria-label', t('callbacks.call', { caller: name || digitsText(caller.number) }));
    who.append(dial);
    const times = element('span', 'times', t('callbacks.called', { count: caller.times }));
    const when = element('span', 'when', t('callbacks.last', { when: dateAndClock(caller.last_call.started_at) }));
    item.append(who, times, when);
    if (!caller.contact) item.append(addToContactsButton(caller.number, caller.last_call.name));
    return item;
  }));
}
