// SPDX-License-Identifier: Apache-2.0
// The history's date filters: a day picked in the calendar of the page's
// language (Solar Hijri in Persian, through Intl's persian calendar), from a
// month grid used with a pointer or the keyboard: arrows move by a day or a
// week, Home and End to the week's ends, Page Up and Page Down by a month,
// Enter picks, Escape closes. The range is the local midnights that begin
// the first day and end the last.
import { $, element } from './dom.js';
import { t, language, locale } from './i18n.js';
import { dayAfter, monthStart, monthDays, monthOver, weekStart } from './calendar.js';

const sameDay = (a, b) => Boolean(a && b) && a.getTime() === b.getTime();

class DatePicker {
  // holder: the element the picker is drawn in; labelKey: its label's text.
  constructor(holder, labelKey) {
    this.holder = holder;
    this.labelKey = labelKey;
    this.value = null;    // the local midnight of the picked day
    this.shown = null;    // the day that has the focus in the grid
    this.label = element('span', 'date-label');
    this.label.id = holder.id + '-label';
    this.opener = element('button', 'date-opener');
    this.opener.type = 'button';
    this.opener.setAttribute('aria-haspopup', 'dialog');
    this.opener.setAttribute('aria-expanded', 'false');
    this.opener.setAttribute('aria-labelledby', this.label.id + ' ' + holder.id + '-value');
    this.valueText = element('span', '');
    this.valueText.id = holder.id + '-value';
    this.opener.append(this.valueText);
    this.clear = element('button', 'small date-clear');
    this.clear.type = 'button';
    this.popup = element('div', 'date-popup');
    this.popup.setAttribute('role', 'dialog');
    this.popup.hidden = true;
    const row = element('div', 'date-row');
    row.append(this.opener, this.clear);
    holder.append(this.label, row, this.popup);
    this.opener.addEventListener('click', () => (this.popup.hidden ? this.open() : this.close(true)));
    this.clear.addEventListener('click', () => this.pick(null));
    this.popup.addEventListener('keydown', (event) => this.key(event));
    document.addEventListener('pointerdown', (event) => {
      if (!this.popup.hidden && !holder.contains(event.target)) this.close(false);
    });
  }

  open() {
    this.shown = this.value || dayAfter(new Date(), 0);
    this.popup.hidden = false;
    this.opener.setAttribute('aria-expanded', 'true');
    this.drawGrid();
  }

  close(focusOpener) {
    this.popup.hidden = true;
    this.opener.setAttribute('aria-expanded', 'false');
    if (focusOpener) this.opener.focus();
  }

  pick(day) {
    this.value = day;
    this.render();
    this.close(true);
    this.onPick();
  }

  render() {
    this.label.textContent = t(this.labelKey);
    this.valueText.textContent = this.value
      ? new Intl.DateTimeFormat(locale(), { year: 'numeric', month: 'short', day: 'numeric' }).format(this.value)
      : t('date.any');
    this.clear.textContent = t('date.clear');
    this.clear.setAttribute('aria-label', t('date.clear_for', { field: t(this.labelKey) }));
    this.clear.hidden = !this.value;
    this.popup.setAttribute('aria-label', t('date.choose', { field: t(this.labelKey) }));
    if (!this.popup.hidden) this.drawGrid();
  }

  drawGrid() {
    const start = monthStart(this.shown);
    const days = monthDays(start);
    const rtl = language().dir === 'rtl';
    const firstWeekday = weekStart();
    const title = element('span', 'date-title',
                          new Intl.DateTimeFormat(locale(), { year: 'numeric', month: 'long' }).format(start));
    title.setAttribute('aria-live', 'polite');
    const step = (key, months) => {
      const button = element('button', 'small', rtl ? (months < 0 ? '›' : '‹') : (months < 0 ? '‹' : '›'));
      button.type = 'button';
      button.setAttribute('aria-label', t(key));
      button.addEventListener('click', () => { this.shown = monthOver(this.shown, months); this.drawGrid(); });
      return button;
    };
    const head = element('div', 'date-head');
    head.append(step('date.previous_month', -1), title, step('date.next_month', 1));

    const table = element('table', 'date-grid');
    const weekdays = element('tr');
    const weekdayFormat = new Intl.DateTimeFormat(locale(), { weekday: 'narrow' });
    const weekdayLong = new Intl.DateTimeFormat(locale(), { weekday: 'long' });
    for (let i = 0; i < 7; i++) {
      const sample = new Date(2026, 0, 4 + ((firstWeekday + i) % 7));  // 2026-01-04 was a Sunday
      const th = element('th', '', weekdayFormat.format(sample));
      th.scope = 'col';
      th.setAttribute('abbr', weekdayLong.format(sample));
      weekdays.append(th);
    }
    const thead = element('thead');
    thead.append(weekdays);
    const body = element('tbody');
    const lead = (start.getDay() - firstWeekday + 7) % 7;
    const today = dayAfter(new Date(), 0);
    const dayFormat = new Intl.DateTimeFormat(locale(), { day: 'numeric' });
    const fullFormat = new Intl.DateTimeFormat(locale(), { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' });
    let row = null;
    for (let cell = 0; cell < lead + days; cell++) {
      if (cell % 7 === 0) { row = element('tr'); body.append(row); }
      const td = element('td');
      row.append(td);
      if (cell < lead) continue;
      const day = dayAfter(start, cell - lead);
      const button = element('button', 'date-day', dayFormat.format(day));
      button.type = 'button';
      button.dataset.day = String(day.getTime());
      button.tabIndex = sameDay(day, this.shown) ? 0 : -1;
      button.setAttribute('aria-label', fullFormat.format(day));
      if (sameDay(day, this.value)) button.setAttribute('aria-pressed', 'true');
      if (sameDay(day, today)) button.setAttribute('aria-current', 'date');
      button.addEventListener('click', () => this.pick(day));
      td.append(button);
    }
    table.append(thead, body);
    this.popup.replaceChildren(head, table);
    const focused = table.querySelector('button[tabindex="0"]');
    if (focused) focused.focus();
  }

  key(event) {
    if (event.key === 'Escape') { event.preventDefault(); this.close(true); return; }
    if (!event.target.classList.contains('date-day')) return;
    const rtl = language().dir === 'rtl';
    const firstWeekday = weekStart();
    const weekday = (this.shown.getDay() - firstWeekday + 7) % 7;
    const moves = {
      ArrowRight: () => dayAfter(this.shown, rtl ? -1 : 1),
      ArrowLeft: () => dayAfter(this.shown, rtl ? 1 : -1),
      ArrowDown: () => dayAfter(this.shown, 7),
      ArrowUp: () => dayAfter(this.shown, -7),
      Home: () => dayAfter(this.shown, -weekday),
      End: () => dayAfter(this.shown, 6 - weekday),
      PageUp: () => monthOver(this.shown, -1),
      PageDown: () => monthOver(this.shown, 1),
    };
    if (!moves[event.key]) return;
    event.preventDefault();
    this.shown = moves[event.key]();
    this.drawGrid();
  }
}

export const datePickers = {
  since: null,
  until: null,
  // The instants the history asks for: from the first day's midnight to the
  // midnight after the last day.
  range() {
    return { since: this.since && this.since.value ? this.since.value : null,
             until: this.until && this.until.value ? dayAfter(this.until.value, 1) : null };
  },
  render() {
    for (const picker of [this.since, this.until]) if (picker) picker.render();
  },
  // onPick: what runs once a day is picked or cleared.
  start(onPick) {
    this.since = new DatePicker($('f-since'), 'history.from');
    this.until = new DatePicker($('f-until'), 'history.to');
    for (const picker of [this.since, this.until]) {
      picker.onPick = onPick;
      picker.render();
    }
  },
};
