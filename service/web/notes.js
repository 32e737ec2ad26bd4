// SPDX-License-Identifier: Apache-2.0
// A short note on a call: shown in its history row, written in place and kept
// with PUT /api/v1/calls/{id}/note.
import { element, own } from './dom.js';
import { t, dateAndClock, digitsText } from './i18n.js';
import { page } from './state.js';
import { send, errorText } from './http.js';
import { callerText } from './calls.js';
import { historyRow } from './history.js';

const NOTE_MAX_BYTES = 500;  // what the service keeps of a note

export function noteCell(call) {
  const td = element('td', 'note');
  td.dataset.label = t('history.note');
  if (call.note) {
    // A note may be Persian or English whatever the page's language.
    td.append(own(call.note, 'bdi', 'note-text'));
  }
  return td;
}

// A button's own name says which call it is for, as a screen reader lists
// the buttons of many rows.
function callLabel(call) {
  const caller = callerText(call);
  const who = caller.name || (caller.number ? digitsText(caller.number) : caller.text);
  return t('call.label', { caller: who, when: dateAndClock(call.started_at) });
}

export function noteButton(call) {
  const button = element('button', 'small', t(call.note ? 'note.edit' : 'note.add'));
  button.type = 'button';
  button.setAttribute('aria-label', t(call.note ? 'note.edit_for' : 'note.add_for', { call: callLabel(call) }));
  button.addEventListener('click', () => openNoteEditor(call.id, button));
  return button;
}

function openNoteEditor(id, opener) {
  const row = opener.closest('tr');
  const call = page.historyCalls.get(id);
  if (!row || !call) return;
  const cell = row.querySelector('td.note');
  const form = element('form', 'note-editor');
  const input = element('input');
  input.value = call.note || '';
  input.maxLength = NOTE_MAX_BYTES;
  input.autocomplete = 'off';
  input.dir = 'auto';
  input.setAttribute('aria-label', t('note.label', { call: callLabel(call) }));
  const save = element('button', 'small', t('note.save'));
  save.type = 'submit';
  const cancel = element('button', 'small', t('note.cancel'));
  cancel.type = 'button';
  const error = element('span', 'error');
  error.setAttribute('role', 'alert');
  form.append(input, save, cancel, error);
  cell.replaceChildren(form);
  opener.hidden = true;
  input.focus();

  // Closing draws the row again from what the page knows of the call now.
  const close = (focusNoteButton) => {
    const fresh = historyRow(page.historyCalls.get(id));
    row.replaceWith(fresh);
    if (focusNoteButton) fresh.querySelector('td.note + td button').focus();
  };
  cancel.addEventListener('click', () => close(true));
  form.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') { event.preventDefault(); close(true); }
  });
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const note = input.value.trim();
    if (new TextEncoder().encode(note).length > NOTE_MAX_BYTES) {
      error.textContent = t('note.too_long', { count: NOTE_MAX_BYTES });
      return;
    }
    save.disabled = true;
    try {
      const saved = await send('PUT', '/api/v1/calls/' + encodeURIComponent(id) + '/note', { note });
      page.historyCalls.set(id, { ...page.historyCalls.get(id), note: saved.note });
      if (page.today.has(id)) page.today.set(id, { ...page.today.get(id), note: saved.note });
      close(true);
    } catch (failure) {
      save.disabled = false;
      error.textContent = t('note.failed', { error: errorText(failure) });
    }
  });
}
