// The control rules: which controls are hidden and which are disabled, as one table read against
// the client state. `controls` applies it after every state change.

import { $, movePaths, newPaths, removalPaths, state } from './state.js';
import { reviewWorking } from './review.js';

// What the composer holds: file operations typed in Edit mode, and whether they alone make a
// local review (no prompt, no new file), which stages them without asking a model.
export function composerFacts() {
  const edit = $('mode').value === 'edit';
  const hasNewFiles = newPaths().length > 0;
  const operations = !state.synced && edit && state.folder !== ''
    && (movePaths().length > 0 || removalPaths().length > 0);
  return {
    edit,
    hasNewFiles,
    operations,
    localEdit: operations && $('prompt').value.trim() === '' && !hasNewFiles,
  };
}

// Everything a rule reads, gathered once per run.
function facts() {
  return {
    ...composerFacts(),
    locked: state.busy || state.review !== null || state.syncLoading,
    routes: state.models.length > 0,
    folderOpen: state.folder !== '',
    synced: state.synced,
    ready: state.ready,
    paired: state.project !== null,
    chatOpen: state.syncId !== '',
    hasMessages: $('messages').childElementCount > 0,
    hasNotes: state.notes !== '',
    reviewLocked: reviewWorking(),
    requiredProfile: Boolean(state.review?.requiredProfile),
  };
}

// Titles of controls whose feature is not built into the page yet. Such a control stays disabled
// and says so, so that nothing shown as usable does nothing when used.
export const notYet = {
  studio: 'Connecting to Studio is not available yet.',
  prompts: 'Sending prompts to Studio is not available yet.',
  tests: 'Local tests with a question are not available yet.',
  guidance: 'Repository instructions are not available yet.',
  gitReview: 'Git diff review is not available yet.',
  sessions: 'Saved sessions are not available yet.',
  newSession: 'Starting a new session is not available yet.',
  notes: 'Workbench notes are not available yet.',
  chats: 'Project chats are not available yet.',
};

const locked = (f) => f.locked;

// One rule per control: `id` (or `selector` for buttons the page creates), `hidden(f)` and
// `disabled(f)` over the facts above, and `pending` (a title, or a function of the facts giving
// one or '') while the control's feature is not built. A missing function means never.
const controlRules = [
  // Header
  { id: 'choose', disabled: locked },
  { id: 'toggle-sync', hidden: (f) => !f.paired, disabled: locked, pending: notYet.chats },
  { id: 'connection', disabled: (f) => f.locked || !f.ready, pending: notYet.studio },

  // Explorer
  { id: 'reload', disabled: (f) => !f.folderOpen },
  { id: 'breadcrumbs', hidden: (f) => !f.folderOpen },
  { id: 'project-actions', hidden: (f) => !f.folderOpen },
  { id: 'filter', hidden: (f) => !f.folderOpen },
  { id: 'explorer-empty', hidden: (f) => f.folderOpen },
  { id: 'search-project', disabled: locked },
  { id: 'find-context', disabled: locked },
  { id: 'changed-lines', disabled: locked },
  { id: 'open-git-review', hidden: (f) => f.synced, disabled: locked, pending: notYet.gitReview },
  { id: 'undo', disabled: locked },
  { id: 'recover', disabled: locked },
  { id: 'sync-refresh', disabled: locked, pending: notYet.chats },
  { id: 'search-sync-chats', disabled: locked, pending: notYet.chats },
  { id: 'sync-instructions', disabled: locked, pending: notYet.chats },
  { selector: '#sync-chats button', disabled: locked, pending: notYet.chats },

  // Thread
  { id: 'open-workbench-copy', hidden: (f) => f.synced || !f.paired,
    disabled: (f) => f.locked || !f.hasMessages, pending: notYet.chats },
  { id: 'saved-sessions', hidden: (f) => f.synced || !f.folderOpen,
    disabled: (f) => f.locked || !f.ready, pending: notYet.sessions },
  { id: 'clear-chat', disabled: (f) => f.locked || (!f.synced && !f.hasNotes && !f.hasMessages),
    pending: notYet.newSession },
  { selector: '#thread .git-fix-action', disabled: (f) => f.locked || f.synced || !f.routes,
    pending: notYet.prompts },

  // Composer
  { id: 'mode', disabled: locked },
  { id: 'sync-mode', hidden: (f) => !f.synced, disabled: (f) => f.locked || f.chatOpen, pending: notYet.chats },
  { id: 'model', disabled: (f) => f.locked || !f.routes, pending: notYet.prompts },
  { id: 'ask-verify-profile', hidden: (f) => f.synced || f.edit || !f.folderOpen, disabled: locked,
    pending: notYet.tests },
  { id: 'new-file-fields', hidden: (f) => f.synced || !f.edit || !f.folderOpen },
  { id: 'new-files', disabled: locked },
  { id: 'move-files', disabled: locked },
  { id: 'remove-files', disabled: locked },
  { id: 'open-sync-files', hidden: (f) => !f.synced, disabled: locked, pending: notYet.chats },
  { id: 'stop', hidden: () => !state.busy || Boolean(state.active?.status) },
  // Until prompts can go to Studio, only the local review of typed moves and removals sends.
  { id: 'send', disabled: (f) => f.locked || (!f.routes && !f.localEdit),
    pending: (f) => (f.localEdit ? '' : notYet.prompts) },
  { id: 'repo-guidance', hidden: (f) => f.synced || !f.folderOpen, disabled: locked, pending: notYet.guidance },

  // Context
  { id: 'open-workbench-notes', hidden: (f) => f.synced || !f.folderOpen,
    disabled: (f) => f.locked || !f.ready, pending: notYet.notes },
  { selector: '#sync-selected-files button', disabled: locked, pending: notYet.chats },

  // Review dialog: nothing is chosen twice while the back end works on the review, and a review
  // that names a required test profile is applied only after that profile passed.
  { id: 'review-reject', disabled: (f) => f.reviewLocked },
  { id: 'review-close', disabled: (f) => f.reviewLocked },
  { id: 'review-apply', disabled: (f) => f.reviewLocked || f.requiredProfile },
];

function ruleElements(rule) {
  if (rule.id) {
    const element = $(rule.id);
    return element ? [element] : [];
  }
  return [...document.querySelectorAll(rule.selector)];
}

// Writes only what changes, so that a run over an unchanged state leaves the page untouched.
function setAttribute(element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

function setFlag(element, name, on) {
  if (element[name] !== on) element[name] = on;
}

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// The note of a pending control replaces its own title while it lasts.
function applyPending(element, note) {
  if (note) {
    if (!('pending' in element.dataset)) {
      element.dataset.pending = '';
      if (element.hasAttribute('title')) element.dataset.title = element.title;
    }
    setAttribute(element, 'title', note);
  } else if ('pending' in element.dataset) {
    if ('title' in element.dataset) element.title = element.dataset.title;
    else element.removeAttribute('title');
    delete element.dataset.pending;
    delete element.dataset.title;
  }
}

export function controls() {
  const f = facts();
  for (const rule of controlRules) {
    const note = typeof rule.pending === 'function' ? rule.pending(f) : rule.pending ?? '';
    for (const element of ruleElements(rule)) {
      if (rule.hidden) setFlag(element, 'hidden', rule.hidden(f));
      if (rule.disabled || note) setFlag(element, 'disabled', Boolean(note) || Boolean(rule.disabled?.(f)));
      applyPending(element, note);
    }
  }

  // What the controls read as, beyond being shown and enabled.
  const send = $('send');
  setText(send, f.localEdit ? 'Review changes' : '↑');
  setAttribute(send, 'aria-label', f.localEdit ? 'Review changes' : 'Send prompt');
  setFlag($('prompt'), 'required', !(f.operations && !f.hasNewFiles));
  setAttribute($('repo-guidance'), 'aria-pressed', String(state.repositoryGuidance));
  const notes = $('open-workbench-notes');
  setText(notes, f.hasNotes ? 'Workbench notes · pinned' : 'Workbench notes');
  notes.classList.toggle('has-notes', f.hasNotes);

  // Assistive technology, and the page tests, learn from this when the page has settled.
  const working = !state.ready || state.busy || state.syncLoading || f.reviewLocked;
  setAttribute($('app'), 'aria-busy', String(working));
}
