// The control rules: which controls are hidden and which are disabled, as one table read against
// the client state. `controls` applies it after every state change.

import { $, bridge, movePaths, newPaths, removalPaths, publishedFacts, state } from './state.js';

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

// Everything a rule reads, gathered once per run. The features publish the rest (publishFacts):
// reviewLocked, verifying, sessionBusy, connecting, branchBusy, the notes', copy and retry
// dialogs' facts.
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
    requiredProfile: Boolean(state.review?.requiredProfile),
    undoReview: Boolean(state.review?.undo),
    ...publishedFacts(),
    // The back end binds a method once the feature behind it is built.
    generate: typeof bridge()?.Generate === 'function',
    testedQuestions: typeof bridge()?.DecideTestQuestion === 'function',
  };
}

// Titles of controls whose feature is not built into the page yet. Such a control stays disabled
// and says so, so that nothing shown as usable does nothing when used.
export const notYet = {
  prompts: 'Sending prompts to Studio is not available yet.',
  tests: 'Local tests with a question are not available yet.',
  guidance: 'Repository instructions are not available yet.',
};

const locked = (f) => f.locked;

// One rule per control: `id` (or `selector` for buttons the page creates), `hidden(f)` and
// `disabled(f)` over the facts above, and `pending` (a title, or a function of the facts giving
// one or '') while the control's feature is not built. A missing function means never.
const controlRules = [
  // Header
  { id: 'choose', disabled: locked },
  { id: 'toggle-sync', hidden: (f) => !f.paired, disabled: locked },
  { id: 'connection', disabled: (f) => f.locked || !f.ready },

  // Explorer
  { id: 'reload', disabled: (f) => !f.folderOpen },
  { id: 'breadcrumbs', hidden: (f) => !f.folderOpen },
  { id: 'project-actions', hidden: (f) => !f.folderOpen },
  { id: 'filter', hidden: (f) => !f.folderOpen },
  { id: 'explorer-empty', hidden: (f) => f.folderOpen },
  { id: 'search-project', disabled: locked },
  { id: 'find-context', disabled: locked },
  { id: 'changed-lines', disabled: locked },
  { id: 'open-git-review', hidden: (f) => f.synced, disabled: (f) => f.locked || !f.folderOpen },
  { id: 'undo', disabled: locked },
  { id: 'recover', disabled: locked },
  { id: 'sync-refresh', disabled: locked },
  { id: 'search-sync-chats', disabled: locked },
  { id: 'sync-instructions', disabled: locked },
  { selector: '#sync-chats button', disabled: locked },

  // Thread
  { id: 'open-workbench-copy', hidden: (f) => f.synced || !f.paired,
    disabled: (f) => f.locked || !f.hasMessages },
  { id: 'saved-sessions', hidden: (f) => f.synced || !f.folderOpen,
    disabled: (f) => f.locked || !f.ready },
  { id: 'clear-chat', disabled: (f) => f.locked || (!f.synced && !f.hasNotes && !f.hasMessages) },
  { selector: '#thread .git-fix-action', disabled: (f) => f.locked || f.synced || !f.routes,
    pending: (f) => (f.generate ? '' : notYet.prompts) },

  // Composer
  { id: 'mode', disabled: locked },
  { id: 'sync-mode', hidden: (f) => !f.synced, disabled: (f) => f.locked || f.chatOpen },
  { id: 'model', disabled: (f) => f.locked || !f.routes, pending: (f) => (f.generate ? '' : notYet.prompts) },
  { id: 'ask-verify-profile', hidden: (f) => f.synced || f.edit || !f.folderOpen, disabled: locked,
    pending: (f) => (f.testedQuestions ? '' : notYet.tests) },
  { id: 'new-file-fields', hidden: (f) => f.synced || !f.edit || !f.folderOpen },
  { id: 'new-files', disabled: locked },
  { id: 'move-files', disabled: locked },
  { id: 'remove-files', disabled: locked },
  { id: 'open-sync-files', hidden: (f) => !f.synced, disabled: locked },
  { id: 'stop', hidden: () => !state.busy || Boolean(state.active?.status) },
  // Until prompts can go to Studio, only the local review of typed moves and removals sends.
  { id: 'send', disabled: (f) => f.locked || (!f.routes && !f.localEdit),
    pending: (f) => (f.localEdit || f.generate ? '' : notYet.prompts) },
  // Instructions go only with prompts.
  { id: 'repo-guidance', hidden: (f) => f.synced || !f.folderOpen, disabled: locked,
    pending: (f) => (f.generate ? '' : notYet.guidance) },

  // Context
  { id: 'open-workbench-notes', hidden: (f) => f.synced || !f.folderOpen,
    disabled: (f) => f.locked || !f.ready },
  { selector: '#sync-selected-files button', disabled: locked },

  // Review dialog: nothing is chosen twice while the back end works on the review, and a review
  // that names a required test profile is applied only after that profile passed.
  { id: 'review-reject', disabled: (f) => f.reviewLocked },
  { id: 'review-close', disabled: (f) => f.reviewLocked },
  { id: 'review-apply', disabled: (f) => f.reviewLocked || f.requiredProfile },

  // Saved sessions dialog: one action at a time; nothing to save without notes or messages.
  { id: 'sessions-close', disabled: (f) => f.sessionBusy },
  { id: 'session-name', disabled: (f) => f.sessionBusy },
  { id: 'save-session', disabled: (f) => f.sessionBusy || (!f.hasNotes && !f.hasMessages) },
  { selector: '#session-list button', disabled: (f) => f.sessionBusy },

  // Workbench notes dialog: a draft runs until it ends or is stopped once; compaction is offered
  // only for a draft the model produced.
  { id: 'workbench-notes', disabled: (f) => f.savingNotes || f.draftingNotes },
  { id: 'workbench-notes-close', disabled: (f) => f.savingNotes || f.draftingNotes },
  { id: 'draft-workbench-notes',
    disabled: (f) => f.savingNotes || f.stoppingNotes || (!f.draftingNotes && (!f.routes || !f.hasMessages)) },
  { id: 'save-workbench-notes', disabled: (f) => f.savingNotes || f.draftingNotes || f.noteTooLong },
  { id: 'compact-workbench', hidden: (f) => !f.hasNoteDraft,
    disabled: (f) => f.savingNotes || f.draftingNotes || f.noteTooLong || f.noteEmpty },

  // Copy to project dialog: nothing is chosen twice while the preview loads or the copy runs.
  { id: 'workbench-copy-close', disabled: (f) => f.copyBusy },
  { id: 'workbench-copy-name', disabled: (f) => f.copyBusy },
  { id: 'workbench-copy-submit', disabled: (f) => f.copyBusy || f.copyPreviewEmpty },

  // Project chats dialogs.
  { id: 'sync-branch-name', disabled: (f) => f.branchBusy },
  { id: 'sync-branch-close', disabled: (f) => f.branchBusy },
  { id: 'sync-branch-submit', disabled: (f) => f.branchBusy },
  { id: 'sync-retry-question', disabled: (f) => f.retryBusy || f.retrySaved },
  { id: 'sync-retry-model', disabled: (f) => f.retryBusy || f.retrySaved },
  { id: 'sync-retry-close', disabled: (f) => f.retryBusy },
  { id: 'sync-retry-send', hidden: (f) => f.retryBusy || f.retrySaved,
    disabled: (f) => !f.retryModel || f.retryUnchanged },
  { id: 'sync-retry-stop', hidden: (f) => !f.retryBusy, disabled: (f) => f.retryStopping },
  { id: 'sync-retry-open', hidden: (f) => !f.retrySaved || f.retryBusy },

  // The staged edit's tests: the suite is fixed while a failed one must pass; Stop shows only
  // while they run.
  { id: 'verify-fields', hidden: (f) => f.undoReview },
  { id: 'verify-profile', disabled: (f) => f.reviewLocked || f.requiredProfile },
  { id: 'verify-run', disabled: (f) => f.reviewLocked },
  { id: 'verify-compare', disabled: (f) => f.reviewLocked },
  { id: 'verify-stop', hidden: (f) => !f.verifying },
  { id: 'revision-excerpt', disabled: (f) => f.reviewLocked },
  { id: 'revision-model', disabled: (f) => f.reviewLocked },
  { id: 'revision-original', disabled: (f) => f.reviewLocked },
  { id: 'revise', disabled: (f) => f.reviewLocked },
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

// What a feature draws from the rules' facts beyond the table (its own paging row, say), run
// after every pass.
const followers = [];

export function followControls(draw) {
  followers.push(draw);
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
  // A prompt with a test suite waits for the suite's result before anything is sent.
  const suite = $('ask-verify-profile');
  const tested = !suite.hidden && !suite.disabled && suite.value !== ''
    ? suite.selectedOptions[0].textContent.replace(/^Test /, '') : '';
  let sendLabel = f.localEdit ? 'Review changes' : 'Send prompt';
  if (!f.localEdit && tested !== '') sendLabel = `Run the ${tested} tests in local Docker, then decide whether to send`;
  setAttribute(send, 'aria-label', sendLabel);
  setFlag($('prompt'), 'required', !(f.operations && !f.hasNewFiles));
  setAttribute($('repo-guidance'), 'aria-pressed', String(state.repositoryGuidance));
  const notes = $('open-workbench-notes');
  setText(notes, f.hasNotes ? 'Workbench notes · pinned' : 'Workbench notes');
  notes.classList.toggle('has-notes', f.hasNotes);

  for (const draw of followers) draw(f);

  // Assistive technology, and the page tests, learn from this when the page has settled.
  const working = !state.ready || state.busy || state.syncLoading || f.reviewLocked
    || f.sessionBusy || f.copyBusy || f.branchBusy || f.connecting;
  setAttribute($('app'), 'aria-busy', String(working));
}
