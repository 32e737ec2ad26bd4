// SPDX-License-Identifier: Apache-2.0
// The history's date filters: the first and the last day of the calls shown,
// as instants of the local midnights that begin and end them.
import { $ } from './dom.js';

function dayStart(value, plusDays) {
  const [y, m, d] = value.split('-').map(Number);
  return new Date(y, m - 1, d + plusDays);
}

export const datePickers = {
  range() {
    return { since: $('f-since').value ? dayStart($('f-since').value, 0) : null,
             until: $('f-until').value ? dayStart($('f-until').value, 1) : null };
  },
  render() {},
  start() {},
};
