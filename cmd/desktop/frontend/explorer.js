// The explorer: the folder listing as a tree, breadcrumbs, filter and Git-changes mode.

import { $, bridge, errorText, report, selectedFile, state } from './state.js';
import { controls } from './controls.js';
import { resetSession } from './conversation.js';
import {
  canSelectLocalFile, hidePreview, maxWholeFileBytes, onSelectionChange, preview, removeFile, renderContext,
} from './context.js';
import { redrawKeepingFocus } from './focus.js';
import { forgetContextTask, searchForLines } from './search.js';
import { settleTabStop, wireTree } from './tree.js';

const maxListedChanges = 1500;

// The version of the newest explorer listing; an older listing's answer is dropped.
let latestListing = 0;

// The folders opened in place below the listed directory, by path, each with its listing.
let expanded = new Map();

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
  state.directory = null;
  expanded = new Map();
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
    report(errorText(error), true, 'explorer-status');
  } finally {
    controls();
  }
}

// Lists one project directory, or in Git mode the changed files. Resolves to the error text it
// reported (next to the explorer), empty otherwise. Listing the shown directory again lists its
// opened folders again too.
async function browse(path, gitOnly = false) {
  state.sequence += 1;
  const version = state.sequence;
  latestListing = version;
  const again = state.directory !== null && gitOnly === state.gitOnly && (gitOnly || path === state.path);
  let listing;
  let opened = new Map();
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
      if (again) opened = await listAgain(expanded);
    }
  } catch (error) {
    if (version !== latestListing) return '';
    const text = errorText(error);
    report(text, true, 'explorer-status');
    return text;
  }
  if (version !== latestListing) return '';
  state.directory = listing;
  state.gitOnly = gitOnly;
  if (!gitOnly) state.path = path;
  expanded = opened;
  $('git-changes').setAttribute('aria-pressed', String(gitOnly));
  $('filter').value = '';
  report('', false, 'explorer-status');
  renderBreadcrumbs(path, gitOnly);
  renderFiles({ moved: !again });
  return '';
}

// The opened folders listed again; one that is gone or unreadable now closes.
async function listAgain(folders) {
  const out = new Map();
  for (const folder of folders.keys()) {
    try {
      out.set(folder, await bridge().Browse(folder));
    } catch {
      // The folder was removed or renamed: it is simply no longer open.
    }
  }
  return out;
}

// Opens a folder in place below its item.
async function expandFolder(item) {
  const path = item.dataset.focusKey;
  const version = latestListing;
  try {
    const listing = await bridge().Browse(path);
    if (version !== latestListing) return;
    expanded.set(path, listing);
    report('', false, 'explorer-status');
    renderFiles();
  } catch (error) {
    if (version === latestListing) report(errorText(error), true, 'explorer-status');
  }
}

function collapseFolder(item) {
  const path = item.dataset.focusKey;
  for (const folder of [...expanded.keys()]) {
    if (folder === path || folder.startsWith(`${path}/`)) expanded.delete(folder);
  }
  renderFiles();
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
  const trail = $('breadcrumbs');
  redrawKeepingFocus(trail, () => trail.replaceChildren(...crumbs),
    () => trail.querySelector('button:last-of-type'));
}

// A breadcrumb always lists in folder mode.
function crumb(label, path) {
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = label;
  button.title = path === '.' ? 'Root of the project' : path;
  button.dataset.focusKey = `crumb:${path}`;
  button.addEventListener('click', () => browse(path));
  return button;
}

function tooLarge(entry) {
  return !entry.dir && typeof entry.size === 'number' && entry.size > maxWholeFileBytes;
}

// One row of the tree: a folder (with its open state), or a file (with its selection state, and
// a mark when it is too large to be taken whole).
function treeItem(entry, depth, position, count) {
  const item = document.createElement('li');
  item.setAttribute('role', 'treeitem');
  item.className = entry.dir ? 'file folder' : 'file';
  item.tabIndex = -1;
  item.title = entry.path;
  item.dataset.focusKey = entry.path;
  item.setAttribute('aria-level', String(depth));
  item.setAttribute('aria-posinset', String(position));
  item.setAttribute('aria-setsize', String(count));
  item.style.setProperty('--depth', String(depth - 1));
  const selected = !entry.dir && selectedFile(entry.path) !== undefined;
  const mark = document.createElement('span');
  mark.className = 'file-mark';
  mark.setAttribute('aria-hidden', 'true');
  const open = entry.dir && expanded.has(entry.path);
  mark.textContent = entry.dir ? (open ? '⌄' : '›') : selected ? '✓' : '·';
  const name = document.createElement('span');
  name.className = 'file-name';
  name.textContent = entry.name;
  item.append(mark, name);
  if (entry.dir) {
    item.setAttribute('aria-expanded', String(open));
  } else {
    item.setAttribute('aria-selected', String(selected));
    if (tooLarge(entry)) {
      item.classList.add('large');
      item.dataset.large = '';
      item.title = `${entry.path}\nOver ${maxWholeFileBytes.toLocaleString('en')} bytes: too large `
        + 'to select whole. Choose it to search for the lines to use.';
      const badge = document.createElement('span');
      badge.className = 'file-badge';
      badge.textContent = 'lines only';
      item.append(badge);
    }
  }
  return item;
}

// The shown entries of one listing, depth first through the opened folders. A folder is shown
// when its name matches the filter or something shown below it does.
function treeItems(entries, depth, filter) {
  const shown = [];
  for (const entry of entries) {
    const below = entry.dir && expanded.has(entry.path)
      ? treeItems(listingEntries(expanded.get(entry.path)), depth + 1, filter) : [];
    if (entry.name.toLowerCase().includes(filter) || below.length > 0) shown.push({ entry, below });
  }
  const items = [];
  shown.forEach(({ entry, below }, index) => {
    items.push(treeItem(entry, depth, index + 1, shown.length), ...below);
  });
  return items;
}

function listingEntries(listing) {
  return Array.isArray(listing?.entries) ? listing.entries : [];
}

// Draws the listing as a tree. The focus stays on the same item; after moving to another
// directory it goes to the new listing's first item.
function renderFiles({ moved = false } = {}) {
  const listing = state.directory;
  const filter = $('filter').value.trim().toLowerCase();
  const items = treeItems(listingEntries(listing), 1, filter);
  const tree = $('file-tree');
  const previous = tree.querySelector('[role="treeitem"][tabindex="0"]')?.dataset.focusKey ?? '';
  let note = '';
  if (listing?.capped) note = 'Showing files from the first 1,500 entries.';
  else if (items.length === 0) {
    note = state.gitOnly && filter === '' ? 'No changed files available.' : 'No matching files.';
  }
  const where = state.gitOnly ? 'Git changes' : state.path === '.' ? 'project root' : state.path;
  tree.setAttribute('aria-label', `Files in ${where}`);
  redrawKeepingFocus(tree, () => {
    tree.replaceChildren(...items);
    settleTabStop(tree, moved ? '' : previous);
  }, () => (moved ? tree.querySelector('[role="treeitem"]') : null));
  const line = $('files-note');
  line.textContent = note;
  line.hidden = note === '';
}

// A click or Enter on an item: a folder is listed, a file is selected or let go, and a file too
// large to be taken whole leads to the search for its lines.
function activateItem(item) {
  const path = item.dataset.focusKey;
  if (item.getAttribute('aria-expanded') !== null) {
    browse(path);
  } else if ('large' in item.dataset && selectedFile(path) === undefined) {
    searchForLines(path);
  } else {
    toggleFile(path);
  }
}

function toggleFile(path) {
  if (state.busy || state.review !== null) return;
  const existing = selectedFile(path);
  if (existing !== undefined) {
    removeFile(existing);
  } else if (!canSelectLocalFile(path)) {
    report('Select up to eight files.', true, 'explorer-status');
  } else {
    preview(path, true, 0, 'explorer-status');
  }
}

export function wireExplorer() {
  const tree = document.createElement('ul');
  tree.id = 'file-tree';
  tree.className = 'file-tree';
  tree.setAttribute('role', 'tree');
  tree.setAttribute('aria-multiselectable', 'true');
  tree.setAttribute('aria-label', 'Files');
  const note = document.createElement('p');
  note.id = 'files-note';
  note.className = 'side-note';
  note.hidden = true;
  $('files').replaceChildren(tree, note);
  // The tree marks the selected files.
  onSelectionChange(() => renderFiles());
  wireTree(tree, {
    expand: expandFolder,
    collapse: collapseFolder,
    activate: activateItem,
  });
  tree.addEventListener('click', (event) => {
    const item = event.target.closest('[role="treeitem"]');
    if (item && tree.contains(item)) activateItem(item);
  });

  $('choose').addEventListener('click', chooseFolder);
  $('reload').addEventListener('click', relist);
  $('git-changes').addEventListener('click', () => browse(state.path, !state.gitOnly));
  $('filter').addEventListener('input', () => renderFiles());
}
