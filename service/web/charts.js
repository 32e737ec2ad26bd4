// SPDX-License-Identifier: Apache-2.0
// Small SVG charts for the statistics view: bars stacked by kind, and a grid
// whose cells are shaded by their value. No library; each chart is an <svg>
// with a <title> per mark, so a pointer or a screen reader can read values.
const SVG = 'http://www.w3.org/2000/svg';

function svgNode(tag, attributes, text) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, String(value));
  if (text !== undefined) node.textContent = text;
  return node;
}

// bars: [{label, tick, values: {kind: n}}]; kinds: [{key, colour}] bottom to
// top. describe(bar, kind) gives the title of one segment. In a right-to-left
// page the first bar is drawn on the right and the value axis stands on the
// right. Drawn at width pixels, one unit a pixel, so that texts keep their
// size on a phone.
export function stackedBarChart({ bars, kinds, label, describe, rtl, tickLabel, width = 720 }) {
  const height = 220, left = 36, bottom = 24, top = 8;
  const max = Math.max(1, ...bars.map((bar) => kinds.reduce((sum, kind) => sum + (bar.values[kind.key] || 0), 0)));
  const chart = svgNode('svg', { viewBox: `0 0 ${width} ${height}`, role: 'img', 'aria-label': label, class: 'chart' });
  const plotWidth = width - left - 8, plotHeight = height - top - bottom;
  const plotLeft = rtl ? 8 : left, plotRight = plotLeft + plotWidth;
  const step = plotWidth / Math.max(1, bars.length);
  // Whole numbers only: a middle line once there is a whole number between.
  // The tick texts are laid out left to right whatever the page's direction,
  // so that their anchor means the same side in both.
  for (const value of max >= 2 ? [0, Math.floor(max / 2), max] : [0, max]) {
    const y = top + plotHeight * (1 - value / max);
    chart.append(svgNode('line', { x1: plotLeft, x2: plotRight, y1: y, y2: y, class: 'grid' }),
                 svgNode('text', { x: rtl ? plotRight + 4 : plotLeft - 4, y: y + 4, direction: 'ltr',
                                   'text-anchor': rtl ? 'start' : 'end', class: 'tick value-tick' }, tickLabel(value)));
  }
  bars.forEach((bar, index) => {
    const slot = rtl ? bars.length - 1 - index : index;
    const x = plotLeft + slot * step + step * 0.15;
    let base = top + plotHeight;
    for (const kind of kinds) {
      const value = bar.values[kind.key] || 0;
      if (!value) continue;
      const barHeight = (value / max) * plotHeight;
      base -= barHeight;
      const rect = svgNode('rect', { x, y: base, width: Math.max(1, step * 0.7), height: barHeight,
                                     fill: kind.colour, 'data-kind': kind.key });
      rect.append(svgNode('title', {}, describe(bar, kind, value)));
      chart.append(rect);
    }
    if (bar.tick) chart.append(svgNode('text', { x: x + step * 0.35, y: height - 6, 'text-anchor': 'middle', class: 'tick' },
                                       bar.tick));
  });
  return chart;
}

// rows: [{key, label, cells: [n, ...]}]; columnLabels shown every few columns.
// Each cell carries its row's key, its column and its value as data- attributes.
// Cells are at most 24 pixels, fewer where width is narrower.
export function heatMap({ rows, columnLabels, label, describe, rtl, width: room = 720 }) {
  const columns = rows.length ? rows[0].cells.length : 0;
  const left = 70, top = 18;
  const cell = Math.max(10, Math.min(24, Math.floor((room - left - 4) / Math.max(1, columns))));
  const every = cell >= 20 ? 3 : 6;  // column labels far enough apart to read
  const width = left + columns * cell + 4, height = top + rows.length * cell + 4;
  const max = Math.max(1, ...rows.flatMap((row) => row.cells));
  const chart = svgNode('svg', { viewBox: `0 0 ${width} ${height}`, role: 'img', 'aria-label': label, class: 'chart heat' });
  chart.style.maxWidth = width + 'px';
  const columnX = (column) => left + (rtl ? columns - 1 - column : column) * cell;
  columnLabels.forEach((text, column) => {
    if (column % every === 0) chart.append(svgNode('text', { x: columnX(column) + cell / 2, y: 12, 'text-anchor': 'middle', class: 'tick' }, text));
  });
  rows.forEach((row, r) => {
    chart.append(svgNode('text', { x: left - 6, y: top + r * cell + cell / 2 + 4, 'text-anchor': 'end', class: 'tick' },
                         row.label));
    row.cells.forEach((value, column) => {
      const rect = svgNode('rect', { x: columnX(column) + 1, y: top + r * cell + 1, width: cell - 2, height: cell - 2,
                                     rx: 3, class: 'heat-cell', 'fill-opacity': value ? 0.15 + 0.85 * (value / max) : 0.04,
                                     'data-row': row.key, 'data-column': column, 'data-value': value });
      rect.append(svgNode('title', {}, describe(row, column, value)));
      chart.append(rect);
    });
  });
  return chart;
}
