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
  if (!state.busy) report('', false, errorTarget);
  return true;
}

// The selection shown in the preview, empty when none is.
export function previewedPath() {
  return $('preview').hidden ? '' : $('preview-path').textContent;
}

// Hides the preview and drops a preview still in flight.
export function hidePreview() {
  state.preview += 1;
  $('preview').hidden = true;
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
