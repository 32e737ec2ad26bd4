// SPDX-License-Identifier: Apache-2.0
// The phone book on the page: the contacts view (list, search, add, edit,
// delete, import from a .vcf or .csv file picked or dropped, export), and the
// editor that also adds a caller from any call.
import { $, element, ltr, own, isolated, debounced } from './dom.js';
import { t, digitsText } from './i18n.js';
import { TYPING_PAUSE_MS } from './state.js';
import { getJson, send, download, errorText } from './http.js';
import { reasonText, placeText } from './refusals.js';
import { loadToday } from './calls.js';
import { searchHistory } from './history.js';
import { loadCallbacks } from './callbacks.js';

const CONTACT_LABELS = ['mobile', 'work', 'home', 'other'];
const IMPORT_MAX_BYTES = 5 * 1024 * 1024;  // what the service takes in one import
const CONTACTS_SHOWN = 500;  // a list a person scrolls; search finds the rest

const contacts = {
  list: null,       // the last answer of /api/v1/contacts, null before the first
  total: 0,         // how many contacts that answer matched, shown or not
  error: '',
  asked: 0,         // how many lists were asked for
  editing: null,    // the id of the contact in the editor, 0 for a new one
  opener: null,     // where the focus goes back when the editor closes
  report: null,     // the last import's answer
  reportError: '',
};

export async function loadContacts() {
  const query = $('c-search').value.trim();
  // Only the answer to the latest question is shown.
  const asked = ++contacts.asked;
  try {
    const body = await getJson('/api/v1/contacts?limit=' + CONTACTS_SHOWN +
                               (query ? '&q=' + encodeURIComponent(query) : ''));
    if (asked !== contacts.asked) return;
    contacts.list = body.contacts;
    contacts.total = body.total;
    contacts.error = '';
  } catch (error) {
    if (asked !== contacts.asked) return;
    contacts.error = errorText(error);
  }
  renderContacts();
}

export function renderContacts() {
  const status = $('c-status');
  const shown = contacts.list ? contacts.list.length : 0;
  const more = !contacts.error && contacts.total > shown;
  status.hidden = !contacts.error && !(contacts.list && !shown) && !more;
  status.textContent = contacts.error ? t('contacts.unavailable', { error: contacts.error })
                     : more ? t('contacts.more', { shown, total: contacts.total })
                     : $('c-search').value.trim() ? t('contacts.none_found') : t('contacts.none');
  $('c-table').hidden = !contacts.list || !contacts.list.length || Boolean(contacts.error);
  $('c-list').replaceChildren(...(contacts.list || []).map(contactRow));
  renderImportReport();
}

function contactRow(contact) {
  const row = element('tr');
  row.dataset.contactId = contact.id;
  const cell = (label, ...content) => {
    const td = element('td');
    td.dataset.label = label;
    td.append(...content);
    return td;
  };
  // Names and notes read in their own direction whatever the page's language.
  const name = cell(t('contact.name'), own(contact.name, 'strong'));
  if (contact.organisation) name.append(own(contact.organisation, 'div', 'muted'));
  const numbers = cell(t('contact.numbers'));
  for (const number of contact.numbers) {
    const line = element('div', 'contact-number');
    line.append(ltr(number.number), ' ', element('span', 'tag', t('label.' + number.label)));
    numbers.append(line);
  }
  const edit = element('button', 'small', t('contacts.edit'));
  edit.type = 'button';
  edit.setAttribute('aria-label', t('contacts.edit_for', { name: isolated(contact.name) }));
  edit.addEventListener('click', () => openContactEditor(contact, edit));
  const remove = element('button', 'small', t('contacts.delete'));
  remove.type = 'button';
  remove.setAttribute('aria-label', t('contacts.delete_for', { name: isolated(contact.name) }));
  remove.addEventListener('click', () => deleteContact(contact));
  row.append(name, numbers, cell(t('contact.note'), own(contact.note || '', 'div', 'contact-note')), cell(t('history.actions'), edit, remove));
  return row;
}

// Names of calls come from the phone book: every list that shows callers is
// read again after it changes (a ringing line is named by its next update).
function phoneBookChanged() {
  loadToday();
  searchHistory(false);
  loadCallbacks();
  return loadContacts();
}

async function deleteContact(contact) {
  if (!window.confirm(t('contacts.delete_confirm', { name: isolated(contact.name) }))) return;
  try {
    await send('DELETE', '/api/v1/contacts/' + encodeURIComponent(contact.id));
  } catch (error) {
    contacts.error = errorText(error);
    renderContacts();
    return;
  }
  await phoneBookChanged();
  $('c-add').focus();
}

// ---------------------------------------------------------------- the editor

export function addToContactsButton(number, networkName) {
  const button = element('button', 'small', t('contacts.add_caller'));
  button.type = 'button';
  button.setAttribute('aria-label', t('contacts.add_caller_for', { number: digitsText(number) }));
  button.addEventListener('click', () =>
    openContactEditor({ id: 0, name: networkName || '', organisation: '', note: '',
                        numbers: [{ number, label: 'other' }] }, button));
  return button;
}

function numberRow(number, index) {
  const row = element('div', 'number-row');
  const input = element('input', 'cd-number');
  input.type = 'tel';
  input.dir = 'ltr';
  input.maxLength = 64;
  input.autocomplete = 'off';
  // Shown in the chosen digits; kept as it was unless the user changes it.
  input.value = digitsText(number.number || '');
  input.dataset.shown = input.value;
  input.dataset.stored = number.number || '';
  input.setAttribute('aria-label', t('contact.number_n', { n: index + 1 }));
  const label = element('select', 'cd-label');
  label.setAttribute('aria-label', t('contact.label_n', { n: index + 1 }));
  for (const key of CONTACT_LABELS) {
    const option = element('option', '', t('label.' + key));
    option.value = key;
    label.append(option);
  }
  label.value = CONTACT_LABELS.includes(number.label) ? number.label : 'other';
  const remove = element('button', 'small', t('contact.remove_number'));
  remove.type = 'button';
  remove.setAttribute('aria-label', t('contact.remove_number_n', { n: index + 1 }));
  remove.addEventListener('click', () => {
    const numbers = editorNumbers().filter((_, i) => i !== index);
    renderEditorNumbers(numbers.length ? numbers : [{ number: '', label: 'mobile' }]);
  });
  row.append(input, label, remove);
  return row;
}

function typedNumber(input) {
  return input.value === input.dataset.shown ? input.dataset.stored : input.value.trim();
}

function editorNumbers() {
  return [...$('cd-numbers').querySelectorAll('.number-row')].map((row) => ({
    number: typedNumber(row.querySelector('.cd-number')),
    label: row.querySelector('.cd-label').value,
  }));
}

function renderEditorNumbers(numbers) {
  $('cd-numbers').replaceChildren(...numbers.map(numberRow));
}

function openContactEditor(contact, opener) {
  contacts.editing = contact.id || 0;
  contacts.opener = opener || null;
  $('contact-dialog-title').textContent = t(contacts.editing ? 'contact.edit_title' : 'contact.add_title');
  $('cd-name').value = contact.name || '';
  $('cd-organisation').value = contact.organisation || '';
  $('cd-note').value = contact.note || '';
  renderEditorNumbers(contact.numbers.length
    ? contact.numbers.map((n) => ({ number: n.number, label: n.label }))
    : [{ number: '', label: 'mobile' }]);
  $('cd-error').textContent = '';
  $('contact-dialog').showModal();
  $('cd-name').focus();
}

function closeContactEditor() {
  if ($('contact-dialog').open) $('contact-dialog').close();
}

async function saveContact(event) {
  event.preventDefault();
  const body = {
    name: $('cd-name').value.trim(),
    organisation: $('cd-organisation').value.trim(),
    note: $('cd-note').value.trim(),
    numbers: editorNumbers().filter((n) => n.number),
  };
  if (!body.name) { $('cd-error').textContent = t('contact.name_needed'); $('cd-name').focus(); return; }
  if (!body.numbers.length) { $('cd-error').textContent = t('contact.number_needed'); return; }
  $('cd-save').disabled = true;
  try {
    const id = contacts.editing;
    if (id) await send('PUT', '/api/v1/contacts/' + encodeURIComponent(id), body);
    else await send('POST', '/api/v1/contacts', body);
    closeContactEditor();
    await phoneBookChanged();
    // The list is drawn again: the focus goes to the edited contact's row.
    const edited = id && document.querySelector(`#c-list tr[data-contact-id="${CSS.escape(String(id))}"] button`);
    if (edited) edited.focus();
  } catch (error) {
    $('cd-error').textContent = t('contact.save_failed', { error: errorText(error) });
  } finally {
    $('cd-save').disabled = false;
  }
}

// ---------------------------------------------------------------- import and export

function importType(file) {
  const name = file.name.toLowerCase();
  if (name.endsWith('.csv') || file.type === 'text/csv') return 'text/csv';
  if (name.endsWith('.vcf') || name.endsWith('.vcard') || /vcard/.test(file.type)) return 'text/vcard';
  return null;
}

async function importContacts(file) {
  contacts.report = null;
  contacts.reportError = '';
  const type = importType(file);
  if (!type) contacts.reportError = t('contacts.import_kind', { name: isolated(file.name) });
  else if (file.size > IMPORT_MAX_BYTES) contacts.reportError = t('contacts.import_too_big', { name: isolated(file.name) });
  if (contacts.reportError) { renderImportReport(); return; }
  $('c-import-report').textContent = t('contacts.importing', { name: isolated(file.name) });
  try {
    const dryRun = $('c-dry-run').checked;
    contacts.report = await send('POST', '/api/v1/contacts/import' + (dryRun ? '?dry_run=1' : ''),
                                 await file.arrayBuffer(), type);
    contacts.report.file = file.name;
  } catch (error) {
    contacts.reportError = t('contacts.import_failed', { name: isolated(file.name), error: errorText(error) });
  }
  renderImportReport();
  if (contacts.report && !contacts.report.dry_run) phoneBookChanged();
}

function renderImportReport() {
  const box = $('c-import-report');
  const report = contacts.report;
  if (contacts.reportError) { box.replaceChildren(element('p', 'error', contacts.reportError)); return; }
  if (!report) { box.replaceChildren(); return; }
  const summary = t(report.dry_run ? 'contacts.import_checked' : 'contacts.import_done', {
    name: isolated(report.file), added: report.added, merged: report.merged, refused: report.refused.length,
  });
  const parts = [element('p', '', summary)];
  if (report.refused.length) {
    const list = element('ul', 'refused');
    for (const refusal of report.refused) {
      const item = element('li');
      item.append(own(placeText(refusal.place)), t('text.colon'), own(reasonText(refusal.reason)));
      list.append(item);
    }
    parts.push(list);
  }
  box.replaceChildren(...parts);
}

export function startContacts() {
  $('c-add').addEventListener('click', (event) =>
    openContactEditor({ id: 0, numbers: [] }, event.currentTarget));
  $('c-search').addEventListener('input', debounced(loadContacts, TYPING_PAUSE_MS));
  $('c-search-clear').addEventListener('click', () => {
    $('c-search').value = '';
    loadContacts();
    $('c-search').focus();
  });
  $('c-export-vcf').addEventListener('click', () => download('/api/v1/contacts.vcf', 'contacts.vcf'));
  $('c-export-csv').addEventListener('click', () => download('/api/v1/contacts.csv', 'contacts.csv'));
  $('c-file').addEventListener('change', (event) => {
    const [file] = event.target.files;
    if (file) importContacts(file);
    event.target.value = '';
  });
  const drop = $('c-drop');
  for (const name of ['dragenter', 'dragover'])
    drop.addEventListener(name, (event) => { event.preventDefault(); drop.classList.add('dropping'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('dropping'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('dropping');
    const [file] = event.dataTransfer.files;
    if (file) importContacts(file);
  });
  $('cd-add-number').addEventListener('click', () => {
    renderEditorNumbers([...editorNumbers(), { number: '', label: 'mobile' }]);
    const inputs = $('cd-numbers').querySelectorAll('.cd-number');
    inputs[inputs.length - 1].focus();
  });
  $('contact-form').addEventListener('submit', saveContact);
  $('cd-cancel').addEventListener('click', closeContactEditor);
  $('contact-dialog').addEventListener('close', () => {
    if (contacts.opener && contacts.opener.isConnected) contacts.opener.focus();
    contacts.opener = null;
  });
}
