// Tavix Studio workspace page. All data comes through the bridge to the bound Desktop object;
// the page stores nothing itself and renders every outside text as text, never as markup.

// ---------------------------------------------------------------------------------------------
// State and constants
// ---------------------------------------------------------------------------------------------

// The shell may stamp the build's default server on the root element; otherwise the page uses
// the same default as the back end.
const defaultServer = document.documentElement.dataset.defaultServer || 'https://studio.tavix.ai';

const templates = {
  ask: 'Explain how this code works and identify its assumptions.',
  plan: 'Plan a change to ',
  edit: 'Propose a small edit to ',
};

const bridgeMissing = 'Open this workspace in Tavix Studio for Windows.';
const maxContextFiles = 8;

// Requests to these routes leave the Studio server and run on RunPod.
function isRunPodModel(id) {
  return id === 'gpu' || id === 'gpu-coder';
}

const state = {
  folder: '',
  path: '.',
  directory: null,
  gitOnly: false,
  selected: new Set(),
  models: [],
  busy: false,
  sequence: 0,
  preview: 0,
  review: null,
  reviewMessage: null,
  active: null,
  project: null,
  synced: false,
  localSession: null,
  syncId: '',
  syncTitle: '',
  syncFiles: [],
  syncChats: [],
  syncLoading: false,
  projectRefs: new Map(),
  ready: false,
  transcript: null,
  repositoryGuidance: false,
  notes: '',
  server: defaultServer,
};

// The version of the newest explorer listing; an older listing's answer is dropped.
let latestListing = 0;

// The search dialog: the version of its results, whether it is open as the context finder,
// whether a model exploration runs from it, and the last task searched in the context finder.
let searchSequence = 0;
let taskSearch = false;
let searchExploring = false;
let lastContextTask = '';

const maxListedChanges = 1500;

// ---------------------------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------------------------

function $(id) {
  return document.getElementById(id);
}

function bridge() {
  return window.tavix?.desktop;
}

// A rejected bridge call carries the bare error text; anything else thrown is shown by its message.
function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

function report(message = '', error = false, id = 'status') {
  const line = $(id);
  line.textContent = message;
  line.classList.toggle('error', Boolean(error));
}

function sourcePath(selection) {
  const colon = selection.indexOf(':');
  return colon < 0 ? selection : selection.slice(0, colon);
}

function selectedFile(path) {
  const wanted = path.toLowerCase();
  for (const selection of state.selected) {
    if (sourcePath(selection).toLowerCase() === wanted) return selection;
  }
  return undefined;
}

function fieldLines(id) {
  return $(id).value.split('\n').map((line) => line.trim()).filter((line) => line !== '');
}

function newPaths() {
  return fieldLines('new-files');
}

function movePaths() {
  return fieldLines('move-files');
}

function removalPaths() {
  return fieldLines('remove-files');
}

function resetSession() {
  $('messages').replaceChildren();
  $('prompt').value = '';
  $('welcome').hidden = false;
  report();
  controls();
}

function scrollToEnd() {
  const thread = $('thread');
  thread.scrollTop = thread.scrollHeight;
}

function models(items) {
  const select = $('model');
  const previous = select.value;
  state.models = Array.isArray(items) ? items : [];
  select.replaceChildren();
  if (state.models.length === 0) {
    select.append(new Option('Connect to load models', ''));
  } else {
    for (const route of state.models) select.append(new Option(route.name, route.id));
    if (state.models.some((route) => route.id === previous)) select.value = previous;
  }
  const connected = state.models.length > 0;
  $('connection').classList.toggle('connected', connected);
  $('connection-text').textContent = connected ? 'Studio connected' : 'Connect Studio';
  controls();
}

function installConnection(info) {
  state.server = info?.server || defaultServer;
  state.notes = info?.notes || '';
  resetSession();
  state.repositoryGuidance = false;
  state.project = info?.project || null;
  state.syncChats = [];
  models(info?.models);
  $('toggle-sync').hidden = !state.project;
  $('connection-text').textContent = state.project
    ? 'Project paired'
    : state.models.length > 0 ? 'Studio connected' : 'Connect Studio';
}

// The last element of a folder path, for either separator; a bare root keeps its full text.
function folderName(folder) {
  const trimmed = folder.replace(/[\\/]+$/, '');
  const parts = trimmed.split(/[\\/]/);
  return parts[parts.length - 1] || folder;
}

// Adopts an opened folder and lists its root. Resolves to the listing's error text, empty when
// the listing succeeded.
function enterFolder(folder) {
  state.folder = folder;
  state.notes = '';
  state.repositoryGuidance = false;
  state.selected.clear();
  for (const id of ['new-files', 'move-files', 'remove-files']) $(id).value = '';
  $('ask-verify-profile').value = '';
  $('search-query').value = '';
  lastContextTask = '';
  state.preview += 1;
  $('preview').hidden = true;
  $('folder-name').textContent = folderName(folder);
  $('choose').title = folder;
  $('filter').hidden = false;
  $('breadcrumbs').hidden = false;
  $('project-actions').hidden = false;
  $('reload').disabled = false;
  $('explorer-empty').hidden = true;
  if (state.synced) {
    state.localSession = null;
  } else {
    resetSession();
  }
  renderContext();
  controls();
  return browse('.');
}

// ---------------------------------------------------------------------------------------------
// Control rules
// ---------------------------------------------------------------------------------------------

// Controls that no request, review or loading page may be used against.
const lockableControls = [
  'choose', 'mode', 'ask-verify-profile', 'new-files', 'move-files', 'remove-files',
  'repo-guidance', 'open-sync-files', 'recover', 'undo', 'search-project', 'find-context',
  'changed-lines', 'open-git-review', 'toggle-sync', 'sync-refresh', 'search-sync-chats',
  'sync-instructions',
];

function controls() {
  const locked = state.busy || state.review !== null || state.syncLoading;
  const routes = state.models.length > 0;
  const folderOpen = state.folder !== '';
  const edit = $('mode').value === 'edit';
  const hasMessages = $('messages').childElementCount > 0;
  const hasNotes = state.notes !== '';
  const hasNewFiles = newPaths().length > 0;
  const operations = !state.synced && edit && folderOpen
    && (movePaths().length > 0 || removalPaths().length > 0);
  const localEdit = operations && $('prompt').value.trim() === '' && !hasNewFiles;

  const send = $('send');
  send.disabled = locked || (!routes && !localEdit);
  send.textContent = localEdit ? 'Review changes' : '↑';
  send.setAttribute('aria-label', localEdit ? 'Review changes' : 'Send prompt');
  $('prompt').required = !(operations && !hasNewFiles);

  for (const id of lockableControls) $(id).disabled = locked;
  for (const button of document.querySelectorAll('#sync-selected-files button, #sync-chats button')) {
    button.disabled = locked;
  }
  $('connection').disabled = locked || !state.ready;
  $('model').disabled = locked || !routes;
  $('sync-mode').disabled = locked || state.syncId !== '';

  $('ask-verify-profile').hidden = state.synced || edit || !folderOpen;
  $('new-file-fields').hidden = state.synced || !edit || !folderOpen;
  const guidance = $('repo-guidance');
  guidance.hidden = state.synced || !folderOpen;
  guidance.setAttribute('aria-pressed', String(state.repositoryGuidance));
  $('open-sync-files').hidden = !state.synced;
  $('open-git-review').hidden = state.synced;

  for (const button of document.querySelectorAll('#thread .git-fix-action')) {
    button.disabled = locked || state.synced || !routes;
  }
  $('clear-chat').disabled = locked || (!state.synced && !hasNotes && !hasMessages);

  const notes = $('open-workbench-notes');
  notes.hidden = state.synced || !folderOpen;
  notes.disabled = locked || !state.ready;
  notes.textContent = hasNotes ? 'Workbench notes · pinned' : 'Workbench notes';
  notes.classList.toggle('has-notes', hasNotes);

  const sessions = $('saved-sessions');
  sessions.hidden = state.synced || !folderOpen;
  sessions.disabled = locked || !state.ready;

  const copy = $('open-workbench-copy');
  copy.hidden = state.synced || !state.project;
  copy.disabled = locked || !hasMessages;

  $('stop').hidden = !state.busy || Boolean(state.active?.status);
}

// ---------------------------------------------------------------------------------------------
// Explorer and context panel
// ---------------------------------------------------------------------------------------------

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
async function preview(path, select = false, line = 0, errorTarget = 'status') {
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

function removeFile(selection) {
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

function canSelectLocalFile(path) {
  if (selectedFile(path) !== undefined) return true;
  if (contextFileCount() < maxContextFiles) return true;
  const wanted = path.toLowerCase();
  return state.synced && attachedPaths().some((attached) => attached.toLowerCase() === wanted);
}

function renderContext() {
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

// ---------------------------------------------------------------------------------------------
// Search dialog: project search, context finder and changed lines
// ---------------------------------------------------------------------------------------------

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
};

function utf8Length(text) {
  return new TextEncoder().encode(text).length;
}

function openSearch(forTask, forChanges) {
  if (state.folder === '' || state.busy || state.review !== null || state.syncLoading) return;
  const mode = searchModes[forChanges ? 'changes' : forTask ? 'task' : 'text'];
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
  } else if (!forChanges && taskSearch) {
    field.value = '';
  }
  taskSearch = forTask;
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

async function loadSearchResults(fetch, kind) {
  searchSequence += 1;
  const version = searchSequence;
  const ranges = kind !== 'text';
  const dialog = $('search-dialog');
  $('search-run').disabled = true;
  $('context-finish').hidden = true;
  $('search-results').replaceChildren();
  report(searchStatus[kind] ?? 'Searching…', false, 'search-status');
  try {
    const result = await fetch();
    if (version !== searchSequence || !dialog.open) return;
    const matches = Array.isArray(result?.matches) ? result.matches : [];
    const queries = Array.isArray(result?.queries) ? result.queries : [];
    renderSearchResults(matches);
    $('context-finish').hidden = !(ranges && matches.length > 0);
    let text;
    if (matches.length > 0) {
      const one = matches.length === 1;
      const noun = ranges ? (one ? 'suggested range' : 'suggested ranges') : (one ? 'match' : 'matches');
      text = `${matches.length} ${noun}.`;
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
    if (version === searchSequence) $('search-run').disabled = false;
  }
}

function rangeOf(match) {
  return `${match.path}:${match.startLine}-${match.endLine}`;
}

function updateRangeButton(button, range) {
  const selected = state.selected.has(range);
  button.textContent = selected ? 'Selected' : 'Use lines';
  button.title = selected ? 'Remove range from context' : 'Add range to context';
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
  const buttons = rangeButtons();
  for (const other of buttons) other.disabled = true;
  try {
    await preview(range, true, 0, 'search-status');
  } finally {
    for (const other of buttons) {
      updateRangeButton(other, other.dataset.range);
      other.disabled = false;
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
        button.setAttribute('aria-label', `Use ${range}`);
        updateRangeButton(button, range);
        button.addEventListener('click', () => useRange(button, match));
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

// ---------------------------------------------------------------------------------------------
// Streamed replies
// ---------------------------------------------------------------------------------------------

function handleQueue(id, message) {
  const active = state.active;
  if (active && active.id === id && active.text === '') report(message, false, active.status);
}

function handleDelta(id, fragment) {
  const active = state.active;
  if (!active || active.id !== id) return;
  if (active.text === '' && fragment !== '' && active.destination) {
    report('Generating…', false, active.status);
  }
  active.text += fragment;
  active.answer.textContent = active.text;
  if (!active.status) scrollToEnd();
}

// ---------------------------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------------------------

function applyTemplate(button) {
  const mode = button.dataset.mode;
  $('mode').value = mode;
  $('prompt').value = templates[mode];
  controls();
  $('prompt').focus();
}

function wirePage() {
  $('choose').addEventListener('click', chooseFolder);
  $('reload').addEventListener('click', () => browse(state.path, state.gitOnly));
  $('git-changes').addEventListener('click', () => browse(state.path, !state.gitOnly));
  $('filter').addEventListener('input', renderFiles);
  $('search-project').addEventListener('click', () => openSearch(false, false));
  $('find-context').addEventListener('click', () => openSearch(true, false));
  $('changed-lines').addEventListener('click', () => openSearch(false, true));
  $('search-form').addEventListener('submit', submitSearch);
  $('search-close').addEventListener('click', closeSearch);
  $('search-done').addEventListener('click', closeSearch);
  $('search-dialog').addEventListener('close', searchClosed);
  for (const button of $('templates').querySelectorAll('button[data-mode]')) {
    button.addEventListener('click', () => applyTemplate(button));
  }
  $('mode').addEventListener('change', controls);
  for (const id of ['prompt', 'new-files', 'move-files', 'remove-files']) {
    $(id).addEventListener('input', controls);
  }
}

async function start() {
  const desktop = bridge();
  if (!desktop || typeof window.tavix?.on !== 'function') {
    report(bridgeMissing, true);
    return;
  }
  wirePage();
  window.tavix.on('generation:queue', handleQueue);
  window.tavix.on('generation:delta', handleDelta);

  // Every start-up problem stays visible: adopting the connection resets the thread and its
  // status line, so the problems are shown again once it is done.
  const problems = [];
  try {
    const current = await desktop.State();
    if (current?.folder) {
      const listingError = await enterFolder(current.folder);
      if (listingError) problems.push(listingError);
    }
    if (current?.note) problems.push(current.note);
  } catch (error) {
    problems.push(errorText(error));
  }
  if (problems.length > 0) report(problems.join('\n'), true);
  try {
    installConnection(await desktop.RestoreConnection());
  } catch (error) {
    problems.push(errorText(error));
  }
  if (problems.length > 0) report(problems.join('\n'), true);

  state.ready = true;
  controls();
}

start();
