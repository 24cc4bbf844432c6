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

// Lists one project directory. Resolves to the error text it reported, empty otherwise.
async function browse(path) {
  state.sequence += 1;
  const version = state.sequence;
  latestListing = version;
  let listing;
  try {
    listing = await bridge().Browse(path);
  } catch (error) {
    if (version !== latestListing) return '';
    const text = errorText(error);
    report(text, true);
    return text;
  }
  if (version !== latestListing) return '';
  state.directory = listing;
  state.gitOnly = false;
  state.path = path;
  $('git-changes').setAttribute('aria-pressed', 'false');
  $('filter').value = '';
  renderBreadcrumbs(path);
  renderFiles();
  return '';
}

function renderBreadcrumbs(path) {
  const crumbs = [crumb('Root', '.')];
  if (path !== '.') {
    const elements = path.split('/');
    elements.forEach((element, index) => {
      crumbs.push(document.createTextNode('/'), crumb(element, elements.slice(0, index + 1).join('/')));
    });
  }
  $('breadcrumbs').replaceChildren(...crumbs);
}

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
    }
    shown.push(button);
  }
  let note = '';
  if (listing?.capped) note = 'Showing files from the first 1,500 entries.';
  else if (shown.length === 0) note = 'No matching files.';
  if (note) {
    const line = document.createElement('p');
    line.className = 'side-note';
    line.textContent = note;
    shown.push(line);
  }
  $('files').replaceChildren(...shown);
}

function contextFileCount() {
  return state.selected.size;
}

function renderContext() {
  const count = contextFileCount();
  $('context-empty').hidden = count !== 0;
  $('count').textContent = `${count} / ${maxContextFiles}`;
  $('scope').textContent = `${count} ${count === 1 ? 'file' : 'files'}`;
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
  $('reload').addEventListener('click', () => browse(state.path));
  $('filter').addEventListener('input', renderFiles);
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
