// Project chats: the view of the paired project's conversations on the Studio server — the chat
// list, transcripts paged from the server, search, the project's files and instructions, and
// branching. Every view switch, new chat and chat opening makes a new version of the view; an
// answer that arrives for an older version is dropped.

import { $, bridge, errorText, maxContextFiles, publishFacts, report, state } from './state.js';
import { controls, followControls } from './controls.js';
import { formatCode, message, resetSession } from './conversation.js';
import { hidePreview, renderContext } from './context.js';
import { relist } from './explorer.js';

export const sync = {
  sequence: 0,        // version of the project-chats view
  view: 0,            // changes with every switch between the workbench and project chats
  searchVersion: 0,
  searchTerm: '',
  searchNext: '',
  instructionsSequence: 0,
  fileSequence: 0,
  branch: null,       // { chatId, messageId, actionId } of the open branch dialog
  branchBusy: false,
};

publishFacts(() => ({ branchBusy: sync.branchBusy }));

// The retry dialog's opener for a message's Edit and Retry actions, handed in when it is wired.
let openRetry = () => {};

export function offerRetries(open) {
  openRetry = open;
}

function locked() {
  return state.busy || state.review !== null || state.syncLoading;
}

function projectId() {
  return state.project?.id ?? '';
}

// Everything the context panel shows in project chats: the chat's attached files and the project
// files chosen for the next reply.
function renderSyncContext() {
  const attached = $('sync-pinned');
  const chosen = $('sync-selected-files');
  attached.hidden = !state.synced || state.syncFiles.length === 0;
  chosen.hidden = !state.synced || state.projectRefs.size === 0;
  const attachedRows = state.syncFiles.map((file) => {
    const row = document.createElement('div');
    row.className = 'selection-row';
    row.textContent = String(file?.path ?? '');
    row.title = `${String(file?.path ?? '')} · ${Number(file?.size) || 0} bytes`;
    return row;
  });
  const heading = (text) => {
    const title = document.createElement('h3');
    title.textContent = text;
    return title;
  };
  attached.replaceChildren(heading('From the browser'), ...attachedRows);
  const chosenRows = [...state.projectRefs].map(([id, file]) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = `${String(file?.path ?? '')} ×`;
    button.addEventListener('click', () => {
      if (locked()) return;
      state.projectRefs.delete(id);
      redrawContext();
    });
    return button;
  });
  chosen.replaceChildren(heading('From the project'), ...chosenRows);
}

export function redrawContext() {
  renderContext();
  renderSyncContext();
  controls();
}

// The chat list, as last fetched.
function renderSyncChats() {
  const list = $('sync-chats');
  if (state.syncChats.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'side-note';
    empty.textContent = 'No conversations here yet.';
    list.replaceChildren(empty);
    return;
  }
  list.replaceChildren(...state.syncChats.map((chat) => {
    const button = document.createElement('button');
    button.type = 'button';
    const id = String(chat?.id ?? '');
    button.textContent = String(chat?.title ?? '') || 'Untitled conversation';
    button.setAttribute('aria-current', String(id !== '' && id === state.syncId));
    button.addEventListener('click', () => openSyncChat(id));
    return button;
  }));
  controls();
}

export async function refreshSyncChats() {
  const view = sync.view;
  const project = projectId();
  const current = () => state.synced && sync.view === view && projectId() === project;
  try {
    const chats = await bridge().SyncChats();
    if (!current()) return;
    state.syncChats = Array.isArray(chats) ? chats : [];
    renderSyncChats();
  } catch (error) {
    if (current()) report(errorText(error), true);
  }
}

export function newSyncChat() {
  sync.sequence += 1;
  state.syncId = '';
  state.transcript = null;
  state.syncTitle = '';
  state.syncFiles = [];
  state.projectRefs = new Map();
  $('sync-mode').value = 'code';
  $('thread-heading').textContent = state.project?.name ?? '';
  resetSession();
  renderSyncChats();
  updateSyncTranscriptPages(locked());
  redrawContext();
}

// Moves the local thread aside, or brings it back.
function stashLocalThread(clearLocalSelection) {
  state.localSession = {
    cards: [...$('messages').children],
    prompt: $('prompt').value,
    scroll: $('thread').scrollTop,
    selected: clearLocalSelection ? state.selected : null,
  };
  $('messages').replaceChildren();
  if (clearLocalSelection) {
    state.selected = new Set();
    hidePreview();
  }
}

function restoreLocalThread() {
  const stash = state.localSession;
  state.localSession = null;
  $('thread-heading').textContent = 'Workbench';
  $('messages').replaceChildren(...(stash?.cards ?? []));
  $('prompt').value = stash?.prompt ?? '';
  $('welcome').hidden = $('messages').childElementCount > 0;
  if (stash?.selected) {
    state.selected = stash.selected;
    hidePreview();
  }
  $('thread').scrollTop = stash?.scroll ?? 0;
  report();
}

export function showWorkbench(synced, clearLocalSelection = false) {
  if (state.busy || state.review !== null || state.synced === synced) return;
  if (synced && !state.project) return;
  sync.sequence += 1;
  sync.view += 1;
  state.syncLoading = false;
  if (synced) stashLocalThread(clearLocalSelection);
  state.synced = synced;
  state.transcript = null;
  $('toggle-sync').textContent = synced ? 'Local workbench' : 'Project chats';
  $('sync-panel').hidden = !synced;
  $('sync-note').hidden = !synced;
  $('mode').hidden = synced;
  $('templates').hidden = synced;
  $('sync-mode').hidden = !synced;
  $('clear-chat').textContent = synced ? 'New conversation' : 'New session';
  $('prompt').placeholder = synced ? 'Continue in this project…' : 'Ask about your project…';
  const title = $('workbench-title');
  const emphasis = document.createElement('em');
  emphasis.textContent = synced ? 'project.' : 'next change.';
  title.replaceChildren(synced ? 'Continue in your ' : 'Work through the ', emphasis);
  $('workbench-intro').textContent = synced
    ? 'Start a conversation here or open one from Studio.'
    : 'Ask, plan, and review edits in one local session. Select files to give the model context.';
  if (synced) {
    $('sync-project').textContent = state.project?.name ?? '';
    newSyncChat();
    refreshSyncChats();
  } else {
    state.syncId = '';
    state.syncFiles = [];
    state.projectRefs = new Map();
    restoreLocalThread();
  }
  updateSyncTranscriptPages(locked());
  redrawContext();
  relist();
}

function messageActions(card, item) {
  const header = card.querySelector('.message-header');
  const actions = document.createElement('span');
  actions.className = 'message-actions';
  const add = (text, label, run) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'quiet sync-message-action';
    button.textContent = text;
    button.setAttribute('aria-label', label);
    button.addEventListener('click', run);
    actions.append(button);
  };
  if (item.role === 'user') {
    add('Edit', 'Edit and resend this question', () => openRetry(item, true));
  } else {
    add('Retry', 'Retry this answer', () => openRetry(item, false));
    add('Branch', 'Branch from this reply', () => openBranch(item));
  }
  header.append(actions);
}

export function renderSyncTranscript(chat, focus = '', top = false) {
  state.transcript = chat;
  $('messages').replaceChildren();
  let matched = null;
  for (const raw of Array.isArray(chat?.messages) ? chat.messages : []) {
    const item = { id: String(raw?.id ?? ''), role: String(raw?.role ?? ''), content: String(raw?.content ?? '') };
    const user = item.role === 'user';
    const body = message(user ? 'You' : 'Tavix', item.content, user);
    if (!user) formatCode(body);
    const card = body.closest('.message');
    if (item.id !== '') {
      card.dataset.messageId = item.id;
      messageActions(card, item);
      if (item.id === focus) matched = card;
    }
  }
  $('welcome').hidden = $('messages').childElementCount > 0;
  updateSyncTranscriptPages(locked());
  const thread = $('thread');
  if (matched) {
    matched.classList.add('is-message-match');
    matched.tabIndex = -1;
    matched.scrollIntoView({ block: 'center' });
    matched.focus();
  } else {
    thread.scrollTop = top ? 0 : thread.scrollHeight;
  }
}

// The paging row, the origin of a branch and the model of a retry, as the transcript has them.
function updateSyncTranscriptPages(lockedNow) {
  const page = state.synced ? state.transcript : null;
  const older = Boolean(page?.older);
  const newer = Boolean(page?.newer);
  $('sync-transcript-pages').hidden = !older && !newer;
  $('sync-transcript-older').hidden = !older;
  $('sync-transcript-newer').hidden = !newer;
  $('sync-transcript-latest').hidden = !newer;
  const origin = $('sync-branch-origin');
  origin.hidden = !page?.origin;
  origin.textContent = page?.origin ? `From ${String(page.origin.title ?? '')}` : '';
  const retried = $('sync-retry-model-name');
  retried.hidden = !page?.retryModel;
  retried.textContent = page?.retryModel
    ? `${page.revisedPrompt ? 'Revised' : 'Retried'} with ${String(page.retryModel)}` : '';
  for (const element of [$('sync-transcript-older'), $('sync-transcript-newer'),
    $('sync-transcript-latest'), origin, ...document.querySelectorAll('#messages .sync-message-action')]) {
    if (element.disabled !== lockedNow) element.disabled = lockedNow;
  }
}

export async function openSyncChat(id, focus = '', direction = 'around') {
  if (!state.synced || locked()) return false;
  sync.sequence += 1;
  const version = sync.sequence;
  state.syncLoading = true;
  controls();
  let opened = false;
  try {
    const chat = await bridge().SyncTranscript(id, direction, focus);
    if (version !== sync.sequence) return false;
    state.syncId = String(chat?.id ?? id);
    state.syncTitle = String(chat?.title ?? '');
    if (direction === 'around') {
      state.syncFiles = Array.isArray(chat?.files) ? chat.files : [];
      state.projectRefs = new Map();
      if (chat?.mode === 'code' || chat?.mode === 'chat') $('sync-mode').value = chat.mode;
      $('prompt').value = '';
    }
    $('thread-heading').textContent = state.syncTitle || (state.project?.name ?? '');
    renderSyncTranscript(chat, direction === 'around' ? focus : '', direction === 'after');
    report();
    opened = true;
  } catch (error) {
    if (version === sync.sequence) report(errorText(error), true);
  } finally {
    if (version === sync.sequence) state.syncLoading = false;
    if (version === sync.sequence) {
      redrawContext();
      renderSyncChats();
    }
  }
  return opened;
}

function openPage(which) {
  const page = state.transcript;
  if (!page || state.syncId === '') return;
  if (which === 'older') openSyncChat(state.syncId, String(page.older ?? ''), 'before');
  else if (which === 'newer') openSyncChat(state.syncId, String(page.newer ?? ''), 'after');
  else openSyncChat(state.syncId, '', 'latest');
}

// Conversation search: each search is a version; an answer for another version, another
// project or a closed dialog is dropped.
function resetSearch() {
  sync.searchVersion += 1;
  sync.searchTerm = '';
  sync.searchNext = '';
  $('sync-chat-search-results').replaceChildren();
  $('sync-chat-search-more').hidden = true;
  report('', false, 'sync-chat-search-status');
}

async function runSearch(more) {
  const term = more ? sync.searchTerm : $('sync-chat-search-query').value.trim();
  if (term === '') return;
  if (!more) {
    resetSearch();
    sync.searchTerm = term;
  }
  sync.searchVersion += 1;
  const version = sync.searchVersion;
  const project = projectId();
  const dialog = $('sync-chat-search-dialog');
  const current = () => version === sync.searchVersion && projectId() === project && dialog.open;
  report('Searching…', false, 'sync-chat-search-status');
  try {
    const found = await bridge().SearchSyncChats(term, more ? sync.searchNext : '');
    if (!current()) return;
    const matches = Array.isArray(found?.matches) ? found.matches : [];
    sync.searchNext = String(found?.next ?? '');
    const results = $('sync-chat-search-results');
    for (const match of matches) {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      const title = document.createElement('strong');
      title.textContent = String(match?.title ?? '') || 'Untitled conversation';
      button.append(title);
      if (match?.excerpt) {
        const excerpt = document.createElement('span');
        excerpt.textContent = ` ${String(match.excerpt)}`;
        button.append(excerpt);
      }
      button.addEventListener('click', () => {
        dialog.close();
        openSyncChat(String(match?.id ?? ''), String(match?.messageId ?? ''), 'around');
      });
      item.append(button);
      results.append(item);
    }
    $('sync-chat-search-more').hidden = sync.searchNext === '';
    const none = results.childElementCount === 0;
    report(none ? 'No matching conversations.' : '', false, 'sync-chat-search-status');
  } catch (error) {
    if (current()) report(errorText(error), true, 'sync-chat-search-status');
  }
}

function openSearch() {
  if (!state.synced || locked()) return;
  resetSearch();
  $('sync-chat-search-query').value = '';
  $('sync-chat-search-dialog').showModal();
}

async function openInstructions() {
  if (!state.synced || locked()) return;
  sync.instructionsSequence += 1;
  const version = sync.instructionsSequence;
  const project = projectId();
  const dialog = $('sync-instructions-dialog');
  $('sync-instructions-text').textContent = '';
  report('Loading instructions…', false, 'sync-instructions-status');
  dialog.showModal();
  const current = () => version === sync.instructionsSequence && projectId() === project && dialog.open;
  try {
    const found = await bridge().SyncInstructions();
    if (!current()) return;
    const text = String(found?.instructions ?? '');
    $('sync-instructions-text').textContent = text;
    report(text === '' ? 'This project has no saved instructions.' : '', false, 'sync-instructions-status');
  } catch (error) {
    if (current()) report(errorText(error), true, 'sync-instructions-status');
  }
}

function contextCount() {
  const paths = new Set(state.syncFiles.map((file) => String(file?.path ?? '').toLowerCase()));
  for (const selection of state.selected) paths.add(selection.split(':')[0].toLowerCase());
  paths.delete('');
  return paths.size + state.projectRefs.size;
}

async function openFiles() {
  if (!state.synced || locked()) return;
  sync.fileSequence += 1;
  const version = sync.fileSequence;
  const project = projectId();
  const dialog = $('sync-files-dialog');
  $('sync-files-list').replaceChildren();
  report('Loading project files…', false, 'sync-files-status');
  dialog.showModal();
  const current = () => version === sync.fileSequence && projectId() === project && dialog.open;
  try {
    const found = await bridge().SyncFiles();
    if (!current()) return;
    const files = Array.isArray(found) ? found : [];
    const ids = new Set(files.map((file) => String(file?.id ?? '')));
    for (const id of [...state.projectRefs.keys()]) if (!ids.has(id)) state.projectRefs.delete(id);
    $('sync-files-list').replaceChildren(...files.map((file) => {
      const id = String(file?.id ?? '');
      const row = document.createElement('li');
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = state.projectRefs.has(id);
      box.addEventListener('change', () => {
        if (box.checked && contextCount() >= maxContextFiles) {
          box.checked = false;
          report('Select up to eight files per reply.', true, 'sync-files-status');
          return;
        }
        if (box.checked) state.projectRefs.set(id, file);
        else state.projectRefs.delete(id);
        report('', false, 'sync-files-status');
        redrawContext();
      });
      label.title = `${Number(file?.size) || 0} bytes`;
      label.append(box, ` ${String(file?.path ?? '')}`);
      row.append(label);
      return row;
    }));
    report(files.length === 0 ? 'Add files to this project in Studio.' : '', false, 'sync-files-status');
    redrawContext();
  } catch (error) {
    if (current()) report(errorText(error), true, 'sync-files-status');
  }
}

// Branching: the dialog's action id is made when it opens, so that sending it again after a
// failure repeats the same action on the server.
function openBranch(item) {
  if (locked() || state.syncId === '') return;
  sync.branch = { chatId: state.syncId, messageId: item.id, actionId: crypto.randomUUID() };
  $('sync-branch-name').value = '';
  report('', false, 'sync-branch-status');
  $('sync-branch-dialog').showModal();
  controls();
}

async function submitBranch(event) {
  event.preventDefault();
  if (!sync.branch || sync.branchBusy) return;
  const request = sync.branch;
  sync.branchBusy = true;
  controls();
  report('Creating branch…', false, 'sync-branch-status');
  try {
    const chat = await bridge().BranchSyncChat(request.chatId, {
      messageId: request.messageId, actionId: request.actionId, title: $('sync-branch-name').value.trim(),
    });
    sync.branchBusy = false;
    $('sync-branch-dialog').close();
    const prompt = $('prompt').value;
    if (await openSyncChat(String(chat?.id ?? ''))) $('prompt').value = prompt;
    refreshSyncChats();
  } catch (error) {
    report(errorText(error), true, 'sync-branch-status');
  } finally {
    sync.branchBusy = false;
    controls();
  }
}

// A new local session: the back end forgets the conversation and the pinned notes first, so the
// page shows an empty thread only when the workbench really is empty.
async function newLocalSession() {
  state.busy = true;
  controls();
  try {
    await bridge().ResetWorkbench();
    state.notes = '';
    resetSession();
  } catch (error) {
    report(errorText(error), true);
  } finally {
    state.busy = false;
    controls();
  }
}

export function wireSync() {
  followControls((f) => updateSyncTranscriptPages(f.locked));
  $('toggle-sync').addEventListener('click', () => showWorkbench(!state.synced));
  // In the workbench the button starts a new local session (the composer's); here a new chat.
  $('clear-chat').addEventListener('click', () => {
    if (locked()) return;
    if (state.synced) newSyncChat();
    else newLocalSession();
  });
  $('sync-refresh').addEventListener('click', refreshSyncChats);
  $('sync-transcript-older').addEventListener('click', () => openPage('older'));
  $('sync-transcript-newer').addEventListener('click', () => openPage('newer'));
  $('sync-transcript-latest').addEventListener('click', () => openPage('latest'));
  $('sync-branch-origin').addEventListener('click', () => {
    const origin = state.transcript?.origin;
    if (origin) openSyncChat(String(origin.chatId ?? ''), String(origin.messageId ?? ''), 'around');
  });
  $('search-sync-chats').addEventListener('click', openSearch);
  $('sync-chat-search-close').addEventListener('click', () => $('sync-chat-search-dialog').close());
  $('sync-chat-search-dialog').addEventListener('close', resetSearch);
  $('sync-chat-search-query').addEventListener('input', () => {
    resetSearch();
  });
  $('sync-chat-search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    runSearch(false);
  });
  $('sync-chat-search-more').addEventListener('click', () => runSearch(true));
  $('sync-instructions').addEventListener('click', openInstructions);
  $('sync-instructions-close').addEventListener('click', () => $('sync-instructions-dialog').close());
  $('open-sync-files').addEventListener('click', openFiles);
  $('sync-files-close').addEventListener('click', () => $('sync-files-dialog').close());
  $('sync-branch-form').addEventListener('submit', submitBranch);
  $('sync-branch-close').addEventListener('click', () => $('sync-branch-dialog').close());
  $('sync-branch-dialog').addEventListener('cancel', (event) => {
    if (sync.branchBusy) event.preventDefault();
  });
}
