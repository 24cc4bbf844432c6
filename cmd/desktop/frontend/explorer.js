// The explorer (folder listing, breadcrumbs, filter, Git-changes mode) and the context panel
// (selected files and line ranges, the file preview).

import {
  $, bridge, errorText, maxContextFiles, report, selectedFile, sourcePath, state,
} from './state.js';
import { controls } from './controls.js';
import { resetSession } from './conversation.js';
import { forgetContextTask } from './search.js';

const maxListedChanges = 1500;

// The version of the newest explorer listing; an older listing's answer is dropped.
let latestListing = 0;

// The last element of a folder path, for either separator; a bare root keeps its full text.
function folderName(folder) {
  const trimmed = folder.replace(/[\\/]+$/, '');
  const parts = trimmed.split(/[\\/]/);
  return parts[parts.length - 1] || folder;
}

// Adopts an opened folder and lists its root. Resolves to the listing's error text, empty when
// the listing succeeded.
export function enterFolder(folder) {
  state.folder = folder;
  state.notes = '';
  state.repositoryGuidance = false;
  state.selected.clear();
  for (const id of ['new-files', 'move-files', 'remove-files']) $(id).value = '';
  $('ask-verify-profile').value = '';
  forgetContextTask();
  hidePreview();
  $('folder-name').textContent = folderName(folder);
  $('choose').title = folder;
  if (state.synced) {
    state.localSession = null;
  } else {
    resetSession();
  }
  renderContext();
  controls();
  return browse('.');
}

async function chooseFolder() {
  $('choose').disabled = true;
  try {
    const path = await bridge().ChooseFolder();
    if (path) await enterFolder(path);
  } catch (error) {
    report(errorText(error), true);
  } finally {
    controls();
  }
}

// Lists one project directory, or in Git mode the changed files. Resolves to the error text it
// reported, empty otherwise.
async function browse(path, gitOnly = false) {
  state.sequence += 1;
  const version = state.sequence;
  latestListing = version;
  let listing;
  try {
    if (gitOnly) {
      const changed = await bridge().ChangedFiles();
      const paths = Array.isArray(changed) ? changed : [];
      listing = {
        path,
        entries: paths.slice(0, maxListedChanges).map((name) => ({ name, path: name, dir: false })),
        capped: paths.length > maxListedChanges,
      };
    } else {
      listing = await bridge().Browse(path);
    }
  } catch (error) {
    if (version !== latestListing) return '';
    const text = errorText(error);
    report(text, true);
    return text;
  }
  if (version !== latestListing) return '';
  state.directory = listing;
  state.gitOnly = gitOnly;
  if (!gitOnly) state.path = path;
  $('git-changes').setAttribute('aria-pressed', String(gitOnly));
  $('filter').value = '';
  renderBreadcrumbs(path, gitOnly);
  renderFiles();
  return '';
}

// Lists the shown directory again, in the mode it is shown in.
export function relist() {
  return browse(state.path, state.gitOnly);
}

function renderBreadcrumbs(path, gitOnly) {
  const crumbs = [crumb('Root', '.')];
  if (gitOnly) {
    crumbs.push(document.createTextNode(' / Git changes'));
  } else if (path !== '.') {
    const elements = path.split('/');
    elements.forEach((element, index) => {
      crumbs.push(document.createTextNode('/'), crumb(element, elements.slice(0, index + 1).join('/')));
    });
  }
  $('breadcrumbs').replaceChildren(...crumbs);
}

// A breadcrumb always lists in folder mode.
function crumb(label, path) {
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = label;
  button.addEventListener('click', () => browse(path));
  return button;
}

function renderFiles() {
  const listing = state.directory;
  const entries = Array.isArray(listing?.entries) ? listing.entries : [];
  const filter = $('filter').value.trim().toLowerCase();
  const shown = [];
  for (const entry of entries) {
    if (!entry.name.toLowerCase().includes(filter)) continue;
    const selected = !entry.dir && selectedFile(entry.path) !== undefined;
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'file';
    button.title = entry.path;
    const mark = document.createElement('span');
    mark.className = 'file-mark';
    mark.setAttribute('aria-hidden', 'true');
    mark.textContent = entry.dir ? '›' : selected ? '✓' : '·';
    button.append(mark, document.createTextNode(entry.name));
    if (entry.dir) {
      button.addEventListener('click', () => browse(entry.path));
    } else {
      button.setAttribute('aria-pressed', String(selected));
      button.addEventListener('click', () => toggleFile(entry.path));
    }
    shown.push(button);
  }
  let note = '';
  if (listing?.capped) note = 'Showing files from the first 1,500 entries.';
  else if (shown.length === 0) {
    note = state.gitOnly && filter === '' ? 'No changed files available.' : 'No matching files.';
  }
  if (note) {
    const line = document.createElement('p');
    line.className = 'side-note';
    line.textContent = note;
    shown.push(line);
  }
  $('files').replaceChildren(...shown);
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
    if (folder === state.folder && version === state.preview) report(errorText(error), true, errorTarget);
    return false;
  }
  if (folder !== state.folder || version !== state.preview) return false;
  const shown = source.startLine ? `${source.path}:${source.startLine}-${source.endLine}` : source.path;
  if (select && !state.busy && state.review === null && canSelectLocalFile(source.path)) {
    const existing = selectedFile(source.path);
    if (existing !== undefined) state.selected.delete(existing);
    state.selected.add(shown);
    renderContext();
    renderFiles();
  }
  $('preview-path').textContent = shown;
  $('preview-text').textContent = source.content;
  $('preview').hidden = false;
  if (!state.busy) report();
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
  renderContext();
  renderFiles();
}

function toggleFile(path) {
  if (state.busy || state.review !== null) return;
  const existing = selectedFile(path);
  if (existing !== undefined) {
    removeFile(existing);
  } else if (!canSelectLocalFile(path)) {
    report('Select up to eight files.', true);
  } else {
    preview(path, true);
  }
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
    show.addEventListener('click', () => preview(selection));
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'icon';
    remove.textContent = '×';
    remove.setAttribute('aria-label', `Remove ${selection} from context`);
    remove.addEventListener('click', () => removeFile(selection));
    row.append(show, remove);
    rows.push(row);
  }
  $('selection').replaceChildren(...rows);
  const count = contextFileCount();
  $('context-empty').hidden = count !== 0;
  $('count').textContent = `${count} / ${maxContextFiles}`;
  $('scope').textContent = `${count} ${count === 1 ? 'file' : 'files'}`;
}

export function wireExplorer() {
  $('choose').addEventListener('click', chooseFolder);
  $('reload').addEventListener('click', relist);
  $('git-changes').addEventListener('click', () => browse(state.path, !state.gitOnly));
  $('filter').addEventListener('input', renderFiles);
}
