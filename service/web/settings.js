// SPDX-License-Identifier: Apache-2.0
// The settings: language, digits, theme, ring sound and desktop
// notifications. A change draws the page again in the new choice.
import { $, element } from './dom.js';
import { t, language, nativeDigits, LANGUAGES } from './i18n.js';
import { settings, remember } from './prefs.js';
import { page } from './state.js';
import { renderLines } from './lines.js';
import { renderToday } from './calls.js';
import { renderHistory } from './history.js';
import { renderCallbacks } from './callbacks.js';
import { renderContacts } from './contacts.js';
import { renderStats } from './stats.js';
import { updateAlerts, notificationsOffered, setRingSound } from './alerts.js';

// The page's fixed texts carry their keys (data-text, data-placeholder); the
// rest is drawn again in the chosen language.
export function applyLanguage() {
  const lang = language();
  document.documentElement.lang = settings.language;
  document.documentElement.dir = lang.dir;
  // List markers and other numbers the style sheet draws follow the digits.
  document.documentElement.dataset.digits = nativeDigits() ? 'native' : 'latn';
  for (const node of document.querySelectorAll('[data-text]')) node.textContent = t(node.dataset.text);
  for (const node of document.querySelectorAll('[data-placeholder]')) node.placeholder = t(node.dataset.placeholder);
  $('s-language').value = settings.language;
  const digitChoice = Object.keys(lang.digits || {}).length > 1;
  $('s-digits-choice').hidden = !digitChoice;
  $('s-digits').value = settings.digits === 'latn' ? 'latn' : 'native';
  renderLines();
  renderToday();
  renderHistory();
  renderCallbacks();
  renderContacts();
  page.alerted.clear();
  updateAlerts();
  renderNotificationState();
  renderStats();
}

const systemDark = window.matchMedia('(prefers-color-scheme: dark)');

export function applyTheme() {
  const dark = settings.theme === 'dark' || (settings.theme === 'system' && systemDark.matches);
  document.documentElement.dataset.theme = dark ? 'dark' : 'light';
  $('s-theme').value = settings.theme;
}

function renderNotificationState() {
  const button = $('s-notifications');
  const state = $('s-notifications-state');
  if (!notificationsOffered()) {
    button.hidden = true;
    state.textContent = t('settings.notifications_unsupported');
    return;
  }
  const permission = Notification.permission;
  button.hidden = permission !== 'default';
  state.textContent = permission === 'granted' ? t('settings.notifications_on')
                    : permission === 'denied' ? t('settings.notifications_blocked') : '';
}

export function startSettings() {
  $('s-language').replaceChildren(...Object.entries(LANGUAGES).map(([code, lang]) => {
    const option = element('option', '', lang.name);
    option.value = code;
    option.lang = code;
    return option;
  }));
  $('s-language').addEventListener('change', (event) => { remember('language', event.target.value); applyLanguage(); });
  $('s-digits').addEventListener('change', (event) => { remember('digits', event.target.value); applyLanguage(); });
  $('s-theme').addEventListener('change', (event) => { remember('theme', event.target.value); applyTheme(); });
  systemDark.addEventListener('change', applyTheme);
  $('s-ring-sound').checked = settings.ringSound;
  $('s-ring-sound').addEventListener('change', (event) => {
    remember('ringSound', event.target.checked);
    setRingSound(settings.ringSound);
  });
  // Asked for once, by the user's own click; never when the page loads.
  $('s-notifications').addEventListener('click', async () => {
    if (notificationsOffered()) await Notification.requestPermission();
    renderNotificationState();
  });
}
