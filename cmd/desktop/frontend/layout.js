// The side columns' widths: each splitter between the thread and a side column resizes that
// column by pointer or keyboard (arrow keys, Home and End). A chosen width holds for as long as
// the page is open; the page keeps nothing after it closes.

import { $ } from './state.js';

const step = 16;
const bounds = { min: 160, thread: 320 };

// Each splitter names the column it resizes and the side of the thread that column is on.
const splitters = [
  { id: 'explorer-splitter', column: '.explorer', property: '--explorer-width', side: 1 },
  { id: 'context-splitter', column: '.context', property: '--context-width', side: -1 },
];

function columnWidth(splitter) {
  return document.querySelector(splitter.column).getBoundingClientRect().width;
}

// The widest a column may be: the thread keeps its minimum next to the other column.
function maxWidth(splitter) {
  const workbench = document.querySelector('.workbench');
  const other = splitters.find((s) => s !== splitter);
  const room = workbench.getBoundingClientRect().width - columnWidth(other) - bounds.thread;
  return Math.max(bounds.min, Math.floor(room));
}

function setWidth(splitter, width) {
  const clamped = Math.round(Math.min(Math.max(width, bounds.min), maxWidth(splitter)));
  document.querySelector('.workbench').style.setProperty(splitter.property, `${clamped}px`);
  describe(splitter);
}

function describe(splitter) {
  const element = $(splitter.id);
  const width = Math.round(columnWidth(splitter));
  element.setAttribute('aria-valuemin', String(bounds.min));
  element.setAttribute('aria-valuemax', String(maxWidth(splitter)));
  element.setAttribute('aria-valuenow', String(width));
  element.setAttribute('aria-valuetext', `${width} pixels`);
}

function wireSplitter(splitter) {
  const element = $(splitter.id);
  if (!element) return;
  element.addEventListener('keydown', (event) => {
    const width = columnWidth(splitter);
    const change = { ArrowLeft: -step, ArrowRight: step }[event.key];
    if (change !== undefined) setWidth(splitter, width + change * splitter.side);
    else if (event.key === 'Home') setWidth(splitter, bounds.min);
    else if (event.key === 'End') setWidth(splitter, maxWidth(splitter));
    else return;
    event.preventDefault();
  });
  element.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    element.setPointerCapture(event.pointerId);
    const startX = event.clientX;
    const startWidth = columnWidth(splitter);
    const move = (moved) => setWidth(splitter, startWidth + (moved.clientX - startX) * splitter.side);
    const end = () => {
      element.removeEventListener('pointermove', move);
      element.removeEventListener('pointerup', end);
      element.removeEventListener('pointercancel', end);
    };
    element.addEventListener('pointermove', move);
    element.addEventListener('pointerup', end);
    element.addEventListener('pointercancel', end);
  });
  describe(splitter);
}

export function wireLayout() {
  for (const splitter of splitters) wireSplitter(splitter);
  // A smaller window may leave a chosen width too wide for the thread's minimum.
  window.addEventListener('resize', () => {
    for (const splitter of splitters) {
      const width = columnWidth(splitter);
      if (width > maxWidth(splitter)) setWidth(splitter, width);
      else describe(splitter);
    }
  });
}
