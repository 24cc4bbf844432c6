// The context panel: the selected files and line ranges, and the file preview.

import {
  $, bridge, counted, errorText, maxContextFiles, report, selectedFile, sourcePath, state,
} from './state.js';
import { redrawKeepingFocus } from './focus.js';

// A file larger than this cannot be taken whole (the back end's limit for a whole-file
// selection); its lines are picked through search instead.
export const maxWholeFileBytes = 24576;

// Who draws the selection elsewhere (the explorer's marks), told after every change made here.
const selectionListeners = [];

export function onSelectionChange(listener) {
  selectionListeners.push(listener);
}

function selectionChanged() {
  renderContext();
  for (const listener of selectionListeners) listener();
}

// Shows a file or range in the preview (with a line: the lines around it), and with `select`
// makes it the file's one selection. Resolves to true when the preview was shown.
export async function preview(path, select = false, line = 0, errorTarget = 'status') {
  state.preview += 1;
  const version = state.preview;
  const folder = state.folder;
  let source;
  try {
    source = line ? await bridge().ReadAroundMatch(path, line) : await bridge().ReadFile(path);
  } catch (error) {
    if (folder === state.folder && version === state.preview) {
      report(errorText(error), true, errorTarget);
    }
    return false;
  }
  if (folder !== state.folder || version !== state.preview) return false;
  const shown = source.startLine ? `${source.path}:${source.startLine}-${source.endLine}` : source.path;
  if (select && !state.busy && state.review === null && canSelectLocalFile(source.path)) {
    const existing = selectedFile(source.path);
    if (existing !== undefined) state.selected.delete(existing);
    state.selected.add(shown);
    selectionChanged();
  }
  $('preview-path').textContent = shown;
  $('preview-path').title = shown;
  $('preview-text').textContent = source.content;
  $('preview').hidden = false;
  shownSource = { path: source.path, first: Number(source.startLine) || 1 };
  pickedLines = '';
  $('preview-use-lines').hidden = true;
  if (!state.busy) report('', false, errorTarget);
  return true;
}

// What the preview shows (its path and first line number) and the range of lines the user marked
// in it, for "Use selected lines".
let shownSource = null;
let pickedLines = '';
const maxRangeLines = 160;

// The lines a text selection inside the preview touches, as a range of the shown file.
function markedLines() {
  const marked = window.getSelection();
  const text = $('preview-text');
  if (!shownSource || !marked || marked.isCollapsed || marked.rangeCount === 0) return '';
  const range = marked.getRangeAt(0);
  if (!text.contains(range.startContainer) || !text.contains(range.endContainer)) return '';
  const offset = (node, at) => {
    const before = document.createRange();
    before.setStart(text, 0);
    before.setEnd(node, at);
    return before.toString().length;
  };
  const content = text.textContent;
  const start = offset(range.startContainer, range.startOffset);
  let end = offset(range.endContainer, range.endOffset);
  // A selection that ends at the start of a line does not take that line.
  if (end > start && content[end - 1] === '\n') end -= 1;
  const lineAt = (at) => shownSource.first + (content.slice(0, at).match(/\n/g)?.length ?? 0);
  return `${shownSource.path}:${lineAt(start)}-${lineAt(end)}`;
}

function notePickedLines() {
  const range = markedLines();
  if (range === '') return;
  pickedLines = range;
  const button = $('preview-use-lines');
  button.hidden = false;
  button.setAttribute('aria-label', `Use lines ${range.slice(range.lastIndexOf(':') + 1)} of ${shownSource.path}`);
}

async function usePickedLines() {
  if (pickedLines === '') return;
  const [first, last] = pickedLines.slice(pickedLines.lastIndexOf(':') + 1).split('-').map(Number);
  if (last - first >= maxRangeLines) {
    report(`Choose at most ${maxRangeLines} lines.`, true, 'context-status');
    return;
  }
  const path = pickedLines.slice(0, pickedLines.lastIndexOf(':'));
  if (!canSelectLocalFile(path)) {
    report('Select up to eight files.', true, 'context-status');
    return;
  }
  if (state.busy || state.review !== null) return;
  await preview(pickedLines, true, 0, 'context-status');
}

// "Use selected lines" takes the lines marked in the preview as the file's selection.
export function wireContext() {
  document.addEventListener('selectionchange', notePickedLines);
  $('preview-use-lines').addEventListener('click', usePickedLines);
}

// The selection shown in the preview, empty when none is.
export function previewedPath() {
  return $('preview').hidden ? '' : $('preview-path').textContent;
}

// Hides the preview and drops a preview still in flight.
export function hidePreview() {
  state.preview += 1;
  $('preview').hidden = true;
  shownSource = null;
}

export function removeFile(selection) {
  if (state.busy || state.review !== null) return;
  state.selected.delete(selection);
  state.preview += 1;
  if ($('preview-path').textContent === selection) $('preview').hidden = true;
  report('', false, 'explorer-status');
  selectionChanged();
}

function attachedPaths() {
  return state.syncFiles.map((file) => String(file?.path ?? '')).filter((path) => path !== '');
}

function contextFileCount() {
  if (!state.synced) return state.selected.size;
  const paths = new Set(attachedPaths().map((path) => path.toLowerCase()));
  for (const selection of state.selected) paths.add(sourcePath(selection).toLowerCase());
  return paths.size + state.projectRefs.size;
}

export function canSelectLocalFile(path) {
  if (selectedFile(path) !== undefined) return true;
  if (contextFileCount() < maxContextFiles) return true;
  const wanted = path.toLowerCase();
  return state.synced && attachedPaths().some((attached) => attached.toLowerCase() === wanted);
}

export function renderContext() {
  const rows = [];
  for (const selection of state.selected) {
    const row = document.createElement('div');
    row.className = 'selection-row';
    const show = document.createElement('button');
    show.type = 'button';
    show.textContent = selection;
    show.title = selection;
    show.dataset.focusKey = `show:${selection}`;
    show.addEventListener('click', () => preview(selection, false, 0, 'context-status'));
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'icon';
    remove.textContent = '×';
    remove.title = `Remove ${selection} from context`;
    remove.dataset.focusKey = `remove:${selection}`;
    remove.setAttribute('aria-label', `Remove ${selection} from context`);
    remove.addEventListener('click', () => removeFile(selection));
    row.append(show, remove);
    rows.push(row);
  }
  // A removed row hands the focus to the row now in its place, or to the explorer's list when
  // the context is empty.
  const list = $('selection');
  redrawKeepingFocus(list, () => list.replaceChildren(...rows),
    () => (rows.length === 0 ? $('file-tree').querySelector('[tabindex="0"]') : null));
  const count = contextFileCount();
  $('context-empty').hidden = count !== 0;
  $('count').textContent = `${count} / ${maxContextFiles}`;
  $('scope').textContent = counted(count, 'file', 'files');
}
