// The search dialog in its three uses: project search, the context finder and changed lines.

import { $, bridge, chosenRoute, counted, errorText, report, state, utf8Length } from './state.js';
import { canSelectLocalFile, maxWholeFileBytes, preview, removeFile } from './context.js';
import { working } from './progress.js';

// The version of the dialog's results, whether it is open as the context finder, whether a
// model exploration runs from it, and the last task searched in the context finder.
let searchSequence = 0;
let taskSearch = false;
let searchExploring = false;
let lastContextTask = '';
// The file whose lines the dialog offers (a file too large to take whole), or ''.
let linesPath = '';
// A line range is at most this long (the back end's limit).
const maxRangeLines = 160;

// A newly opened folder starts with an empty search and no remembered task.
export function forgetContextTask() {
  $('search-query').value = '';
  lastContextTask = '';
}

const searchModes = {
  text: {
    title: 'Search project', close: 'Close project search', label: 'Search files and text',
    limit: 200, run: 'Search',
  },
  task: {
    title: 'Find context', close: 'Close context finder', label: 'Describe your coding task',
    limit: 800, run: 'Find lines',
  },
  changes: {
    title: 'Changed lines', close: 'Close changed lines', label: 'Search files and text',
    limit: 200, run: 'Search',
  },
  lines: {
    title: 'Choose lines', close: 'Close line chooser', label: 'Search in this file',
    limit: 200, run: 'Search',
  },
};

function openSearch(forTask, forChanges, forLines = '') {
  if (state.folder === '' || state.busy || state.review !== null || state.syncLoading) return;
  linesPath = forLines;
  const mode = searchModes[forLines ? 'lines' : forChanges ? 'changes' : forTask ? 'task' : 'text'];
  const dialog = $('search-dialog');
  const field = $('search-query');
  $('search-title').textContent = mode.title;
  $('search-close').title = mode.close;
  $('search-close').setAttribute('aria-label', mode.close);
  $('search-label').textContent = mode.label;
  field.placeholder = `${mode.label}…`;
  field.maxLength = mode.limit;
  $('search-run').textContent = mode.run;
  $('search-form').hidden = forChanges;
  if (forTask) {
    const prompt = $('prompt').value.trim().replace(/\s+/g, ' ');
    field.value = prompt !== '' && utf8Length(prompt) <= 800 ? prompt : lastContextTask;
  } else if ((!forChanges && taskSearch) || forLines) {
    field.value = '';
  }
  showLinesPicker();
  taskSearch = forTask;
  showExploreOptions(forTask);
  $('context-finish').hidden = true;
  $('search-results').replaceChildren();
  report('', false, 'search-status');
  searchSequence += 1;
  if (!dialog.open) dialog.showModal();
  if (forChanges) {
    loadSearchResults(() => bridge().ChangedLines(), 'changes');
  } else {
    field.focus();
  }
}

// The project search, as its button opens it (also Ctrl+Shift+F).
export function openProjectSearch() {
  openSearch(false, false);
}

// The way to the lines of a file too large to be taken whole: the search limited to that file,
// with its first lines shown, so a range can be picked by number or around a match.
export function searchForLines(path) {
  openSearch(false, false, path);
  if (!$('search-dialog').open) return;
  const limit = maxWholeFileBytes.toLocaleString('en');
  report(`${path} is larger than ${limit} bytes, so it cannot be selected whole. Choose the lines `
    + 'to use by number, or search for text in it and use the lines around a match.', false, 'search-status');
  $('lines-from').focus();
  showLines();
}

function showLinesPicker() {
  $('lines-picker').hidden = linesPath === '';
  $('lines-file').textContent = linesPath;
  $('lines-from').value = '1';
  $('lines-to').value = '40';
  $('lines-view').hidden = true;
  $('lines-view').textContent = '';
}

// The range typed in the picker, or '' (with the reason shown) when it is not one.
function typedRange() {
  const from = Number($('lines-from').value);
  const to = Number($('lines-to').value);
  if (!Number.isInteger(from) || !Number.isInteger(to) || from < 1 || to < from || to - from >= maxRangeLines) {
    report(`Choose a first and a last line, at most ${maxRangeLines} lines apart.`, true, 'search-status');
    return '';
  }
  return `${linesPath}:${from}-${to}`;
}

// The typed range's lines, numbered, so that the user sees what the range holds.
async function showLines() {
  const range = typedRange();
  if (range === '') return;
  const version = searchSequence;
  try {
    const source = await bridge().ReadFile(range);
    if (version !== searchSequence || !$('search-dialog').open) return;
    const first = Number(source?.startLine) || 1;
    const rows = String(source?.content ?? '').replace(/\n$/, '').split('\n');
    const width = String(first + rows.length - 1).length;
    $('lines-view').textContent = rows.map((row, index) => `${String(first + index).padStart(width)}  ${row}`).join('\n');
    $('lines-view').hidden = false;
    $('lines-to').value = String(Number(source?.endLine) || first + rows.length - 1);
  } catch (error) {
    if (version === searchSequence) report(errorText(error), true, 'search-status');
  }
}

async function useTypedLines() {
  const range = typedRange();
  if (range === '') return;
  if (!canSelectLocalFile(linesPath)) {
    report('Select up to eight files.', true, 'search-status');
    return;
  }
  if (await preview(range, true, 0, 'search-status')) closeSearch();
}

function submitSearch(event) {
  event.preventDefault();
  const text = $('search-query').value.trim();
  if (text === '') return;
  if (taskSearch) {
    lastContextTask = text;
    loadSearchResults(() => bridge().SuggestContext(text), 'task');
  } else {
    loadSearchResults(() => bridge().SearchProject(text), 'text');
  }
}

function closeSearch() {
  const dialog = $('search-dialog');
  if (dialog.open) dialog.close();
}

// Whatever closed the dialog, its pending results are dropped and an exploration is stopped.
function searchClosed() {
  searchSequence += 1;
  if (searchExploring) bridge().Stop().catch(() => {});
}

const searchStatus = {
  changes: 'Reading Git changes…',
  explore: 'Requesting search terms, then searching locally…',
};

// The load whose end enables the run button again: closing the dialog drops a load's results,
// but its buttons stay disabled until it ends.
let runningLoad = 0;

async function loadSearchResults(fetch, kind) {
  searchSequence += 1;
  const version = searchSequence;
  runningLoad = version;
  const ranges = kind !== 'text';
  const dialog = $('search-dialog');
  $('search-run').disabled = true;
  $('context-explore').disabled = true;
  $('context-finish').hidden = true;
  $('search-results').replaceChildren();
  report(searchStatus[kind] ?? 'Searching…', false, 'search-status');
  try {
    const result = await fetch();
    if (version !== searchSequence || !dialog.open) return;
    let matches = Array.isArray(result?.matches) ? result.matches : [];
    if (linesPath !== '') matches = matches.filter((match) => match.path === linesPath && match.line);
    const queries = Array.isArray(result?.queries) ? result.queries : [];
    renderSearchResults(matches);
    $('context-finish').hidden = !(ranges && matches.length > 0);
    let text;
    if (matches.length > 0) {
      text = ranges ? `${counted(matches.length, 'suggested range', 'suggested ranges')}.`
        : `${counted(matches.length, 'match', 'matches')}.`;
    } else if (kind === 'changes') {
      text = 'No selectable changed lines in this folder.';
    } else if (kind === 'explore' && queries.length === 0) {
      text = 'The model suggested no search terms.';
    } else {
      text = 'No matches in the files searched.';
    }
    if (result?.limited) {
      text += kind === 'changes' ? ' Some changes exceed the range limits.' : ' Search reached its limit.';
    }
    if (queries.length > 0) text += ` Search terms: ${queries.join(', ')}.`;
    report(text, false, 'search-status');
  } catch (error) {
    if (version === searchSequence && dialog.open) report(errorText(error), true, 'search-status');
  } finally {
    if (version === runningLoad) {
      $('search-run').disabled = false;
      $('context-explore').disabled = searchExploring;
    }
  }
}

// "Explore with model": the chosen model route plans the search of the task, the back end runs
// the plan locally. Offered in the context finder only while a model route is chosen.
function showExploreOptions(forTask) {
  const route = forTask ? chosenRoute() : null;
  $('context-explore-options').hidden = route === null;
  if (route) $('context-explore-route').textContent = `Task → ${route.name} · ${route.location}`;
  $('context-explore-files').checked = false;
  $('context-explore-files-field').hidden = state.selected.size === 0;
  $('context-explore').disabled = searchExploring || $('search-run').disabled;
}

async function exploreWithModel() {
  const field = $('search-query');
  const task = field.value.trim();
  const route = chosenRoute();
  if (!taskSearch || searchExploring || route === null || task === '' || !field.checkValidity()) return;
  lastContextTask = task;
  const refs = $('context-explore-files').checked ? [...state.selected] : [];
  searchExploring = true;
  working('search-status', true);
  try {
    await loadSearchResults(() => bridge().ExploreContext(route.id, task, refs), 'explore');
  } finally {
    working('search-status', false);
    searchExploring = false;
    $('context-explore').disabled = $('search-run').disabled;
  }
}

function rangeOf(match) {
  return `${match.path}:${match.startLine}-${match.endLine}`;
}

// The accessible name starts with the visible text and names the range it acts on.
function updateRangeButton(button, range) {
  const selected = state.selected.has(range);
  button.textContent = selected ? 'Selected' : 'Use lines';
  button.title = selected ? 'Remove range from context' : 'Add range to context';
  button.setAttribute('aria-label', `${button.textContent} ${range}`);
  button.setAttribute('aria-pressed', String(selected));
}

function rangeButtons() {
  return [...$('search-results').querySelectorAll('button[data-range]')];
}

async function useRange(button, match) {
  const range = rangeOf(match);
  if (state.selected.has(range)) {
    removeFile(range);
    updateRangeButton(button, range);
    return;
  }
  if (!canSelectLocalFile(match.path)) {
    report('Select up to eight files.', true, 'search-status');
    return;
  }
  // The range buttons wait for the preview without being disabled, so the one pressed keeps
  // the keyboard focus.
  const buttons = rangeButtons();
  for (const other of buttons) other.setAttribute('aria-disabled', 'true');
  try {
    await preview(range, true, 0, 'search-status');
  } finally {
    for (const other of buttons) {
      updateRangeButton(other, other.dataset.range);
      other.removeAttribute('aria-disabled');
    }
  }
}

function renderSearchResults(matches) {
  const items = [];
  for (const match of matches) {
    const item = document.createElement('li');
    const range = match.startLine ? rangeOf(match) : '';
    const location = range || (match.line ? `${match.path}:${match.line}` : match.path);
    const where = document.createElement('div');
    where.className = 'search-location';
    where.textContent = location;
    const actions = document.createElement('div');
    actions.className = 'search-actions';
    if (match.selectable && !range) {
      const chosen = state.selected.has(match.path);
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = chosen ? 'Preview file' : 'Use file';
      button.setAttribute('aria-label', `${button.textContent} ${location}`);
      button.addEventListener('click', () => {
        const selected = state.selected.has(match.path);
        if (!selected && !canSelectLocalFile(match.path)) {
          report('Select up to eight files.', true, 'search-status');
          return;
        }
        closeSearch();
        preview(match.path, !selected);
      });
      actions.append(button);
    }
    if (match.line) {
      const button = document.createElement('button');
      button.type = 'button';
      if (range) {
        button.dataset.range = range;
        updateRangeButton(button, range);
        button.addEventListener('click', () => {
          if (button.getAttribute('aria-disabled') !== 'true') useRange(button, match);
        });
      } else {
        button.textContent = 'Use lines';
        button.setAttribute('aria-label', `Use lines around ${location}`);
        button.addEventListener('click', () => {
          closeSearch();
          preview(match.path, true, match.line);
        });
      }
      actions.append(button);
    }
    item.append(where, actions);
    if (match.snippet) {
      const code = document.createElement('code');
      code.dir = 'auto';
      code.textContent = match.snippet;
      item.append(code);
    }
    const terms = Array.isArray(match.terms) ? match.terms : [];
    let note = '';
    if (match.change) note = match.change;
    else if (match.importedBy) note = `${match.importedBy} imports ${match.symbol}`;
    else if (terms.length > 0) note = `Matches ${terms.join(', ')}`;
    if (note) {
      const line = document.createElement('div');
      line.className = 'search-terms';
      line.textContent = note;
      item.append(line);
    }
    items.push(item);
  }
  $('search-results').replaceChildren(...items);
}

export function wireSearch() {
  $('search-project').addEventListener('click', () => openSearch(false, false));
  $('find-context').addEventListener('click', () => openSearch(true, false));
  $('changed-lines').addEventListener('click', () => openSearch(false, true));
  $('search-form').addEventListener('submit', submitSearch);
  $('context-explore').addEventListener('click', exploreWithModel);
  $('search-close').addEventListener('click', closeSearch);
  $('search-done').addEventListener('click', closeSearch);
  $('search-dialog').addEventListener('close', searchClosed);
  $('lines-show').addEventListener('click', showLines);
  $('lines-use').addEventListener('click', useTypedLines);
  for (const id of ['lines-from', 'lines-to']) {
    $(id).addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        showLines();
      }
    });
  }
}
