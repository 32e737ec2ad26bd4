// SPDX-License-Identifier: Apache-2.0
// While a line rings: the tab's title says so, a screen reader is told, a
// desktop notification shows the caller (once the user allowed them), and a
// ring sounds if the user turned it on. A caller that arrives after the first
// ring updates the title, the announcement and the notification. When the
// service goes away, and when it is back, the title and a notification say so.
import { $ } from './dom.js';
import { t, digitsText } from './i18n.js';
import { settings } from './prefs.js';
import { page } from './state.js';
import { lineKeys } from './lines.js';
import { callerLabel } from './calls.js';

const RING_REPEAT_MS = 5000;  // the ring sound repeats this often while a line rings

// Whether the service was reached since the page loaded, and whether it is
// gone now after that: a page still connecting for the first time says
// nothing of it.
const service = { seen: false, away: false };

export function updateAlerts() {
  const ringing = [];
  for (const { box, line } of lineKeys()) {
    const key = box.identity + '|' + line;
    const view = page.lines.get(key);
    if (view && view.state === 'ringing') ringing.push({ key, line, label: callerLabel(view.call) });
  }
  const first = page.reachable ? ringing[0] : null;
  document.title = service.away ? t('page.away_title')
    : !first ? t('page.title')
    : first.label ? t('page.ringing_title', { caller: first.label, line: digitsText(first.line) })
    : t('page.ringing_title_unknown', { line: digitsText(first.line) });
  for (const key of [...page.alerted.keys()])
    if (!ringing.some((ring) => ring.key === key)) page.alerted.delete(key);
  for (const ring of ringing) {
    if (page.alerted.get(ring.key) === ring.label) continue;
    const firstRing = !page.alerted.has(ring.key);
    page.alerted.set(ring.key, ring.label);
    const line = digitsText(ring.line);
    $('announce').textContent = ring.label ? t('announce.ringing', { line, caller: ring.label })
                                           : t('announce.ringing_unknown', { line });
    notify(t('notification.ringing', { line }), ring.label || t('notification.unknown_caller'),
           'kestrune-ring-' + ring.key);
    if (firstRing) ringSound.start();
  }
  if (!ringing.length) ringSound.stop();
}

// reachable: the stream is up (true) or was lost (false).
export function serviceReachable(reachable) {
  if (reachable) {
    const wasAway = service.away;
    service.seen = true;
    service.away = false;
    if (wasAway) {
      $('announce').textContent = t('notification.service_back');
      notify(t('notification.service_back'), t('notification.service_back_body'), 'kestrune-service');
    }
  } else if (service.seen && !service.away) {
    service.away = true;
    ringSound.stop();
    $('announce').textContent = t('notification.service_away');
    notify(t('notification.service_away'), t('notification.service_away_body'), 'kestrune-service');
  }
  updateAlerts();
}

export function notificationsOffered() {
  return typeof Notification === 'function' && window.isSecureContext;
}

// One notification per tag: a later one replaces it.
function notify(title, body, tag) {
  if (!notificationsOffered() || Notification.permission !== 'granted') return;
  try {
    new Notification(title, { body, tag });
  } catch (error) {
    // A browser that offers the API but refuses it here shows nothing.
  }
}

// A ring made with Web Audio: two short bursts of a 425 Hz tone, repeated
// while a line rings. Browsers let a page make sound only after the user's
// gesture on it, so the audio context is made on a click: the box's, or the
// bar's that asks for one when the sound was on before a reload.
const ringSound = {
  context: null,
  timer: null,
  prepare() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!this.context && Context) this.context = new Context();
    if (this.context && this.context.state === 'suspended') this.context.resume();
    if (this.context) this.context.onstatechange = renderSoundBar;
    renderSoundBar();
  },
  playing() {
    return Boolean(this.context) && this.context.state === 'running';
  },
  burst() {
    if (!settings.ringSound || !this.context) return;
    const now = this.context.currentTime;
    for (const offset of [0, 0.6]) {
      const tone = this.context.createOscillator();
      const gain = this.context.createGain();
      tone.frequency.value = 425;
      gain.gain.setValueAtTime(0.0001, now + offset);
      gain.gain.exponentialRampToValueAtTime(0.2, now + offset + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, now + offset + 0.4);
      tone.connect(gain).connect(this.context.destination);
      tone.start(now + offset);
      tone.stop(now + offset + 0.45);
    }
  },
  start() {
    if (this.timer) return;
    this.burst();
    this.timer = setInterval(() => this.burst(), RING_REPEAT_MS);
  },
  stop() {
    clearInterval(this.timer);
    this.timer = null;
  },
};

// The ring sound is wanted but the browser does not let it play yet (after
// a reload, before any click on the page): a bar says so, and its button
// turns it on.
function renderSoundBar() {
  const offered = Boolean(window.AudioContext || window.webkitAudioContext);
  $('sound-bar').hidden = !offered || !settings.ringSound || ringSound.playing();
}

export function setRingSound(on) {
  if (on) ringSound.prepare();
  else renderSoundBar();
}

export function startAlerts() {
  // Any click on the page is the gesture the browser waits for, the bar's too.
  document.addEventListener('click', () => {
    if (settings.ringSound && !ringSound.playing()) ringSound.prepare();
  });
  renderSoundBar();
}
