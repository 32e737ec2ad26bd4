// SPDX-License-Identifier: Apache-2.0
// Days and months in the calendar of the page's language (Solar Hijri in
// Persian, through Intl's persian calendar), and the day its weeks start on.
import { language, locale } from './i18n.js';
import { settings } from './prefs.js';

export function calendar() {
  return new Intl.DateTimeFormat(locale()).resolvedOptions().calendar;
}

// The local midnight that begins date's day, n days on.
export function dayAfter(date, n) {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + n);
}

const dayFormats = new Map();  // calendar -> the format that reads a day's numbers in it

// date's year, month and day in the page's calendar.
export function calendarDay(date) {
  const name = calendar();
  if (!dayFormats.has(name))
    dayFormats.set(name, new Intl.DateTimeFormat('en-u-nu-latn-ca-' + name,
                                                 { year: 'numeric', month: 'numeric', day: 'numeric' }));
  const format = dayFormats.get(name);
  const parts = Object.fromEntries(format.formatToParts(date).map((part) => [part.type, part.value]));
  return { year: parseInt(parts.year, 10), month: parseInt(parts.month, 10), day: parseInt(parts.day, 10) };
}

export function monthStart(date) {
  return dayAfter(date, 1 - calendarDay(date).day);
}

export function monthDays(start) {
  const month = calendarDay(start).month;
  let days = 28;
  while (calendarDay(dayAfter(start, days)).month === month) days += 1;
  return days;
}

// The same day of the month before or after (its last day where it is shorter).
export function monthOver(date, step) {
  const day = calendarDay(date).day;
  const start = monthStart(date);
  const target = step < 0 ? monthStart(dayAfter(start, -1)) : dayAfter(start, monthDays(start));
  return dayAfter(target, Math.min(day, monthDays(target)) - 1);
}

// The first day of the week, 0 for Sunday: as the browser's own locale has
// it when that locale is of the page's language (en-US from Sunday, en-GB
// from Monday), else as the language's table says.
export function weekStart() {
  const code = settings.language;
  for (const tag of navigator.languages || [navigator.language || '']) {
    if (String(tag).toLowerCase().split('-')[0] !== code) continue;
    try {
      const place = new Intl.Locale(tag);
      const info = typeof place.getWeekInfo === 'function' ? place.getWeekInfo() : place.weekInfo;
      if (info && info.firstDay) return info.firstDay % 7;
    } catch (error) {
      // A tag Intl does not take: the table's week.
    }
    break;
  }
  return language().weekStartsOn || 0;
}
