// SPDX-License-Identifier: Apache-2.0
// The service's refusals (API errors, an import's reasons for leaving an
// entry out) in the page's language. An API error is worded from its code
// (and the parameter or body field it names); one from a service that gives
// no code is known by its words, else by its HTTP status. An import's
// reasons carry no code and are known by their words.
import { t, language } from './i18n.js';
import { isolated } from './dom.js';

// The service's own words, and the text key that says the same; a group
// catches a value the text shows.
const KNOWN_WORDS = [
  [/^no name\b/, 'refusal.no_name'],
  [/^no telephone number\b/, 'refusal.no_number'],
  [/^a contact needs a number$/, 'refusal.no_number'],
  [/^not UTF-8 text$/, 'refusal.not_utf8'],
  [/^more than (\d+) numbers$/, 'refusal.too_many_numbers', 'count'],
  [/number '(.*)' has fewer than 3 digits$/, 'refusal.few_digits', 'number'],
  [/without END:VCARD/, 'refusal.truncated_card'],
  [/^statistics are being computed for another request$/, 'refusal.stats_busy'],
  [/^the service is starting$/, 'refusal.starting'],
  [/^a bearer token is required$/, 'refusal.token'],
  [/^no call with that id$/, 'refusal.no_call'],
  [/^no contact with that id$/, 'refusal.no_contact'],
  [/^note: /, 'refusal.note_one_line'],
  [/^the disk holding the call log is full/, 'refusal.disk_full'],
];

const STATUS_TEXTS = { 400: 'refusal.bad_request', 401: 'refusal.token', 404: 'refusal.not_found',
                       413: 'refusal.too_large', 503: 'refusal.unavailable' };

function known(key) {
  return key in language().texts;
}

// The text the service's words are known by, or '' if none.
function wordedText(words) {
  for (const [pattern, key, param] of KNOWN_WORDS) {
    const match = pattern.exec(words || '');
    if (!match) continue;
    const value = param === 'count' ? Number(match[1]) : match[1];
    return t(key, param ? { [param]: value } : {});
  }
  return '';
}

// error: an ApiError (status, code, field, serverText).
export function refusalText(error) {
  // A role too low shares its code with a write from another site.
  if (error.code === 'forbidden' && /^this needs the \w+ role$/.test(error.serverText)) return t('refusal.role');
  const key = 'refusal.' + error.code;
  if (error.code && known(key))
    return error.field && known(key + '_field') ? t(key + '_field', { field: isolated(error.field) }) : t(key);
  return wordedText(error.serverText)
    || t(STATUS_TEXTS[error.status] || 'refusal.other', { status: error.status });
}

// An import's reason for leaving an entry out; the service's own words when
// the page does not know them.
export function reasonText(reason) {
  return wordedText(reason) || reason;
}

// Where in an imported file an entry stood, as the service names it ("line
// 12", "card 3 (line 40)"), in the page's language and digits.
export function placeText(place) {
  let match = /^card (\d+) \(line (\d+)\)$/.exec(place);
  if (match) return t('place.card', { card: Number(match[1]), line: Number(match[2]) });
  match = /^line (\d+)$/.exec(place);
  if (match) return t('place.line', { line: Number(match[1]) });
  return place;
}
