// SPDX-License-Identifier: Apache-2.0
// The statistics view: totals, calls per day by result, the busiest hours of
// the week and the top callers, from /api/v1/stats.
import { $, element, ltr, own } from './dom.js';
import { t, language, locale, digitsText, duration } from './i18n.js';
import { page } from './state.js';
import { getJson, errorText } from './http.js';
import { stackedBarChart, heatMap } from './charts.js';

const RESULT_COLOURS = { answered: 'var(--call)', missed: 'var(--bad)', outgoing: 'var(--off)',
                         interrupted: 'var(--muted)', ringing: 'var(--ring)' };
const RESULT_KINDS = ['answered', 'missed', 'outgoing', 'interrupted', 'ringing']
  .map((key) => ({ key, colour: RESULT_COLOURS[key] }));

function percent(value) {
  return value === null ? '–' : new Intl.NumberFormat(locale(), { style: 'percent', maximumFractionDigits: 0 }).format(value);
}

function decimal(value) {
  return value === null ? '–' : new Intl.NumberFormat(locale(), { maximumFractionDigits: 1 }).format(value);
}

function dayLabel(iso, options) {
  return new Intl.DateTimeFormat(locale(), options).format(new Date(iso));
}

export async function loadStats() {
  const days = Number($('stats-period').value);
  const now = new Date();
  const since = new Date(now.getFullYear(), now.getMonth(), now.getDate() - days + 1);
  const params = new URLSearchParams({ since: since.toISOString(), until: now.toISOString(), bucket: 'day',
                                       offset: String(-now.getTimezoneOffset()) });
  try {
    page.stats = await getJson('/api/v1/stats?' + params.toString());
    $('stats-error').hidden = true;
  } catch (error) {
    page.stats = null;
    $('stats-error').hidden = false;
    $('stats-error').textContent = t('stats.unavailable', { error: errorText(error) });
  }
  renderStats();
}

export function renderStats() {
  const stats = page.stats;
  for (const id of ['stats-summary', 'stats-days', 'stats-legend', 'stats-hours', 'stats-top'])
    $(id).replaceChildren();
  if (!stats) return;
  const number = (n) => digitsText(n);
  const summary = [
    ['stats.total', number(stats.counts.total)], ['result.answered', number(stats.counts.answered)],
    ['result.missed', number(stats.counts.missed)], ['result.outgoing', number(stats.counts.outgoing)],
    ['stats.answer_rate', percent(stats.answer_rate)], ['stats.missed_rate', percent(stats.missed_rate)],
    ['stats.mean_rings', decimal(stats.mean_rings_before_answer)],
    ['stats.mean_talk', stats.mean_talk_seconds === null ? '–' : duration(stats.mean_talk_seconds)],
  ];
  $('stats-summary').replaceChildren(...summary.map(([key, value]) => {
    const item = element('div', 'figure');
    item.dataset.figure = key;
    item.append(element('dt', '', t(key)), element('dd', '', value));
    return item;
  }));

  const rtl = language().dir === 'rtl';
  const bars = stats.series.map((bucket, index) => ({
    label: dayLabel(bucket.start, { weekday: 'short', month: 'short', day: 'numeric' }),
    tick: index % Math.max(1, Math.ceil(stats.series.length / 10)) === 0 ? dayLabel(bucket.start, { day: 'numeric' }) : '',
    values: bucket,
  }));
  $('stats-days').append(stackedBarChart({
    bars, kinds: RESULT_KINDS, rtl, label: t('stats.per_day'), tickLabel: number,
    describe: (bar, kind, value) => `${bar.label}: ${number(value)} ${t('result.' + kind.key)}`,
  }));
  $('stats-legend').replaceChildren(...RESULT_KINDS.map((kind) => {
    const item = element('span', 'legend-item', t('result.' + kind.key));
    item.style.setProperty('--swatch', kind.colour);
    return item;
  }));

  // The service counts weekdays from Sunday; the rows follow the language's own week.
  const weekdayName = (day) => new Intl.DateTimeFormat(locale(), { weekday: 'short' })
    .format(new Date(Date.UTC(2026, 0, 4 + day)));  // 2026-01-04 was a Sunday
  const firstDay = language().weekStartsOn || 0;
  const rows = [0, 1, 2, 3, 4, 5, 6].map((offset) => {
    const day = (firstDay + offset) % 7;
    return { key: day, label: weekdayName(day), cells: stats.by_weekday_and_hour[day] };
  });
  $('stats-hours').append(heatMap({
    rows, rtl, label: t('stats.busy_hours'),
    columnLabels: [...Array(24).keys()].map((hour) => number(hour)),
    describe: (row, hour, value) => t('stats.hour_cell', { day: row.label, hour, count: value }),
  }));

  $('stats-top').replaceChildren(...stats.top_callers.map((caller) => {
    const item = element('li');
    item.append(ltr(caller.number));
    if (caller.name) item.append(t('text.separator'), own(caller.name));
    item.append(' ', element('span', 'count', t('stats.caller_calls', { count: caller.calls, missed: caller.missed })));
    return item;
  }));
}

export function startStats() {
  $('stats-period').addEventListener('change', loadStats);
}
