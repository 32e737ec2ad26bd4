// SPDX-License-Identifier: Apache-2.0
// Requests to the service's API with its access token, and its refusals as
// errors worded in the page's language.
import { $, element } from './dom.js';
import { t } from './i18n.js';
import { page } from './state.js';
import { refusalText } from './refusals.js';

// A refusal by the service: its HTTP status, its error code and the field at
// fault when it gives them, and its own (English) words.
export class ApiError extends Error {
  constructor(status, body) {
    super((body && body.error) || String(status));
    this.status = status;
    this.code = body && typeof body.code === 'string' ? body.code : '';
    this.field = body && typeof body.field === 'string' ? body.field : '';
    this.serverText = (body && body.error) || '';
  }
}

// An error as the page words it: a refusal from its code or status, a
// failure to reach the service as such.
export function errorText(error) {
  return error instanceof ApiError ? refusalText(error) : t('error.unreachable');
}

export function authHeaders() {
  return page.token ? { Authorization: 'Bearer ' + page.token } : {};
}

async function refused(response) {
  const body = await response.json().catch(() => ({}));
  return new ApiError(response.status, body);
}

export async function getJson(path) {
  const response = await fetch(path, { headers: authHeaders(), cache: 'no-store' });
  if (response.status === 401) askForToken();
  if (!response.ok) throw await refused(response);
  return response.json();
}

// A write: the body as JSON (or as the given type), the answer as JSON.
export async function send(method, path, body, type = 'application/json') {
  const headers = authHeaders();
  if (body !== undefined) headers['Content-Type'] = type;
  const response = await fetch(path, {
    method, headers, cache: 'no-store',
    body: body === undefined ? undefined : type === 'application/json' ? JSON.stringify(body) : body,
  });
  if (response.status === 401) askForToken();
  if (!response.ok) throw await refused(response);
  return response.status === 204 ? {} : response.json().catch(() => ({}));
}

// Saves what path answers as a file named filename.
export async function download(path, filename) {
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

export function askForToken() {
  $('token-form').hidden = false;
  $('token').focus();
  return new Promise((resolve) => page.tokenWaiters.push(resolve));
}

// onToken: what to load again once the user gave a token.
export function startTokenForm(onToken) {
  $('token-form').addEventListener('submit', (event) => {
    event.preventDefault();
    page.token = $('token').value.trim();
    localStorage.setItem('kestrune-token', page.token);
    $('token-form').hidden = true;
    page.tokenWaiters.splice(0).forEach((resolve) => resolve());
    onToken();
  });
}
