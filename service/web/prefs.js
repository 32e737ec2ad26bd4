// SPDX-License-Identifier: Apache-2.0
// The user's choices, kept in the browser's storage as kestrune-<name> so
// that they outlive a reload.
import LANGUAGES from './i18n/index.js';

// The first of the browser's languages that the page speaks, else English.
function browserLanguage() {
  for (const tag of navigator.languages || [navigator.language || 'en']) {
    const code = String(tag).toLowerCase().split('-')[0];
    if (LANGUAGES[code]) return code;
  }
  return 'en';
}

const storedLanguage = localStorage.getItem('kestrune-language');

export const settings = {
  language: LANGUAGES[storedLanguage] ? storedLanguage : browserLanguage(),
  digits: localStorage.getItem('kestrune-digits') || 'native',
  theme: localStorage.getItem('kestrune-theme') || 'system',
  ringSound: localStorage.getItem('kestrune-ring-sound') === 'on',
};

export function remember(name, value) {
  settings[name] = value;
  localStorage.setItem('kestrune-' + name.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase()),
                       typeof value === 'boolean' ? (value ? 'on' : 'off') : value);
}
