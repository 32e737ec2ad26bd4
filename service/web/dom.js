// SPDX-License-Identifier: Apache-2.0
// Small DOM functions shared by the views.
import { digitsText } from './i18n.js';

export const $ = (id) => document.getElementById(id);

export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// A number or a time stays left to right inside right-to-left text.
export function ltr(text, className) {
  const node = element('bdi', className ? 'ltr ' + className : 'ltr', digitsText(text));
  node.dir = 'ltr';
  return node;
}

// A name, a note or a file name, in whatever script it is written, read in
// its own direction and kept apart from the text around it.
export function own(text, tag = 'bdi', className = '') {
  const node = element(tag, className, text);
  node.dir = 'auto';
  return node;
}

// fn runs once calls to the returned function pause for ms.
export function debounced(fn, ms) {
  let timer = null;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => fn(...args), ms);
  };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A name or file name inside a text (a label, a title, a report's line),
// where no element can hold it: kept apart by the first-strong isolate marks.
// Direction marks of its own are dropped, or one could end the isolate early
// and turn the text around it.
export function isolated(text) {
  return '\u2068' + String(text).replace(/[\u202A-\u202E\u2066-\u2069]/g, '') + '\u2069';
}
