// SPDX-License-Identifier: Apache-2.0
// Texts, numbers and dates in the chosen language. Every text comes from the
// language tables under i18n/ (one module per language); a text with plural
// forms is an object of Intl.PluralRules categories, picked by its {count}.
import LANGUAGES from './i18n/index.js';
import { settings } from './prefs.js';

export { LANGUAGES };

export function language() { return LANGUAGES[settings.language] || LANGUAGES.en; }

function pluralForm(forms, count) {
  const category = new Intl.PluralRules(language().locale).select(Number(count));
  return forms[category] ?? forms.other;
}

// Numbers among the params are shown in the chosen digits.
export function t(key, params) {
  let text = language().texts[key] ?? LANGUAGES.en.texts[key] ?? key;
  if (typeof text === 'object') text = pluralForm(text, params ? params.count : 0);
  return text.replace(/\{(\w+)\}/g, (_, name) => {
    const value = params ? params[name] : undefined;
    if (value === undefined) return '';
    return typeof value === 'number' ? digitsText(value) : String(value);
  });
}

// The locale dates and numbers are shown in: the language's, with the digits
// the user chose where the language has a choice.
export function locale() {
  const digits = language().digits || {};
  return digits[settings.digits] || digits.latn || language().locale;
}

// Whether numbers show in other digits than ASCII ones.
export function nativeDigits() {
  return new Intl.NumberFormat(locale()).format(0) !== '0';
}

// Text made of ASCII digits (a phone number, a line number, a duration) in
// the chosen digits; everything else in it is kept.
export function digitsText(text) {
  const format = new Intl.NumberFormat(locale(), { useGrouping: false });
  return String(text).replace(/[0-9]/g, (digit) => format.format(Number(digit)));
}

export function duration(seconds) {
  seconds = Math.max(0, Math.floor(seconds));
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = String(seconds % 60).padStart(2, '0');
  return digitsText(h ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`);
}

export function clock(iso) {
  return new Intl.DateTimeFormat(locale(), { hour: '2-digit', minute: '2-digit' }).format(new Date(iso));
}

// In Persian the calendar is the Solar Hijri one, through the locale's -u-ca-persian.
export function dateAndClock(iso) {
  return new Intl.DateTimeFormat(locale(), { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' })
    .format(new Date(iso));
}
