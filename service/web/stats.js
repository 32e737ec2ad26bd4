// SPDX-License-Identifier: Apache-2.0
// The statistics view: totals, calls per day by result, the busiest hours of
// the week and the top callers, from /api/v1/stats.
import { $, element, ltr, own, debounced } from './dom.js';
import { calendar, calendarDay, dayAfter, monthStart, weekStart } from './calendar.js';
import { t, language, locale, digitsText, duration } from './i18n.js';
import { page, partyNumber } from './state.js';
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

function dayLabel(date, options) {
  return new Intl.DateTimeFormat(locale(), options).format(date);
}

// The width a chart is drawn at: its box's, less the box's padding.
function chartWidth(box) {
  const style = getComputedStyle(box);
  const inner = box.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  return inner > 0 ? Math.max(280, Math.floor(inner)) : 720;
}

// The range the period asks for: the last 7 or 30 days by day, or the last
// year by month of the page's calendar, from the first day of the month
// eleven months back.
function statsRange(days, now) {
  if (days < 365) return { since: dayAfter(now, 1 - days), bucket: 'day' };
  let since = monthStart(now);
  for (let i = 0; i < 11; i++) since = monthStart(dayAfter(since, -1));
  return { since, bucket: 'month' };
}

export async function loadStats() {
  const now = new Date();
  const { since, bucket } = statsRange(Number($('stats-period').value), now);
  const params = new URLSearchParams({ since: since.toISOString(), until: now.toISOString(), bucket,
                                       offset: String(-now.getTimezoneOffset()), week_start: String(weekStart()),
                                       calendar: calendar() === 'persian' ? 'persian' : 'gregorian' });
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

// The texts of a bucket's bar: its full label, and the tick under it. Days
// are ticked with their number, and with their month's name where a month
// begins and under the first bar; months with their names.
function barTexts(series, index, byMonth, every) {
  const start = new Date(series[index].start);
  if (byMonth) {
    return { label: dayLabel(start, { year: 'numeric', month: 'long' }),
             tick: index % every === 0 ? dayLabel(start, { month: 'short' }) : '' };
  }
  const label = dayLabel(start, { weekday: 'short', month: 'short', day: 'numeric' });
  if (index % every !== 0) return { label, tick: '' };
  const monthBegins = index === 0 || calendarDay(start).month !== calendarDay(new Date(series[index - every].start)).month;
  return { label, tick: dayLabel(start, monthBegins ? { month: 'short', day: 'numeric' } : { day: 'numeric' }) };
}

export function renderStats() {
  const stats = page.stats;
  for (const id of ['stats-summary', 'stats-days', 'stats-legend', 'stats-hours', 'stats-top'])
    $(id).replaceChildren();
  const byMonth = Boolean(stats) && stats.bucket === 'month';
  $('stats-per-title').textContent = t(byMonth ? 'stats.per_month' : 'stats.per_day');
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
  const width = chartWidth($('stats-days'));
  // A tick at least every 56 pixels, so that a month's name fits.
  const every = Math.max(1, Math.ceil(stats.series.length / Math.max(1, Math.floor(width / 56))));
  const bars = stats.series.map((bucket, index) => ({ ...barTexts(stats.series, index, byMonth, every), values: bucket }));
  $('stats-days').append(stackedBarChart({
    bars, kinds: RESULT_KINDS, rtl, width, label: t(byMonth ? 'stats.per_month' : 'stats.per_day'), tickLabel: number,
    describe: (bar, kind, value) => `${bar.label}: ${number(value)} ${t('result.' + kind.key)}`,
  }));
  $('stats-legend').replaceChildren(...RESULT_KINDS.map((kind) => {
    const item = element('span', 'legend-item', t('result.' + kind.key));
    item.style.setProperty('--swatch', kind.colour);
    return item;
  }));

  // The service counts weekdays from Sunday; the rows follow the user's own week.
  const weekdayName = (day) => new Intl.DateTimeFormat(locale(), { weekday: 'short' })
    .format(new Date(2026, 0, 4 + day));  // 2026-01-04 was a Sunday
  const firstDay = weekStart();
  const rows = [0, 1, 2, 3, 4, 5, 6].map((offset) => {
    const day = (firstDay + offset) % 7;
    return { key: day, label: weekdayName(day), cells: stats.by_weekday_and_hour[day] };
  });
  $('stats-hours').append(heatMap({
    rows, rtl, label: t('stats.busy_hours'), width: chartWidth($('stats-hours')),
    columnLabels: [...Array(24).keys()].map((hour) => number(hour)),
    describe: (row, hour, value) => t('stats.hour_cell', { day: row.label, hour, count: value }),
  }));

  $('stats-top').replaceChildren(...stats.top_callers.map((caller) => {
    const item = element('li');
    item.append(ltr(partyNumber(caller, caller.number)));
    // The phone book's name where the service gives one, else the network's.
    const name = (caller.contact && caller.contact.name) || caller.name;
    if (name) item.append(t('text.separator'), own(name));
    item.append(' ', element('span', 'count', t('stats.caller_calls', { count: caller.calls, missed: caller.missed })));
    return item;
  }));
}

export function startStats() {
  $('stats-period').addEventListener('change', loadStats);
  // Drawn again at the new width once a resize (a phone turned) pauses.
  window.addEventListener('resize', debounced(() => { if (!$('stats-view').hidden) renderStats(); }, 200));
}
