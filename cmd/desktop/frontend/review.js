// The review dialog: a staged edit or an undo shown file by file, then applied or rejected; the
// explorer's Undo and Recover actions that lead to it.

import {
  $, bridge, counted, errorText, newPaths, publishFacts, report, selectedFile, sourcePath, state,
} from './state.js';
import { redrawKeepingFocus } from './focus.js';
import { controls, followControls } from './controls.js';
import { formatCode } from './conversation.js';
import { hidePreview, preview, previewedPath, renderContext } from './context.js';
import { relist } from './explorer.js';
import { clearDiff, showDiff } from './diff-view.js';

// A review is being finished.
let finishing = false;

// Whether the review is busy with the back end, which the page shows as working.
export function reviewWorking() {
  return finishing || state.testing;
}

publishFacts(() => ({ reviewLocked: reviewWorking() }));

// Who hears of every review shown (the dialog's tests start over).
const shownListeners = [];

export function onReviewShown(listener) {
  shownListeners.push(listener);
}

function fileLabel(file, undo) {
  if (file.movePartner && file.remove) return `From ${file.path}`;
  if (file.movePartner && file.create) return `To ${file.path}`;
  if (file.remove) return `Remove ${file.path}`;
  if (file.create) return `${undo ? 'Restore' : 'Add'} ${file.path}`;
  return file.path;
}

// A file's diff, with unchanged lines around its changes when the back end sent them.
function showFileDiff(file, undo) {
  $('review-diff-label').textContent = undo
    ? `Changes to undo in ${file.path}` : `Proposed changes to ${file.path}`;
  showDiff($('review-diff'), String(file.contextDiff || file.diff || ''));
  for (const button of $('review-files').querySelectorAll('button')) {
    button.setAttribute('aria-pressed', String(button.dataset.path === file.path));
  }
}

export function showReview(review) {
  state.review = review;
  for (const listener of shownListeners) listener(review);
  const undo = Boolean(review.undo);
  $('review-summary').textContent = review.summary ?? '';
  $('review-title').textContent = undo ? 'Undo last edit' : 'Review proposed edit';
  const closeLabel = undo ? 'Cancel undo review' : 'Reject and close review';
  $('review-close').title = closeLabel;
  $('review-close').setAttribute('aria-label', closeLabel);
  $('review-reject').textContent = undo ? 'Cancel' : 'Reject';

  const files = Array.isArray(review.files) ? review.files : [];
  const buttons = files.map((file) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.path = file.path;
    button.dataset.focusKey = `review-file:${file.path}`;
    button.textContent = fileLabel(file, undo);
    button.addEventListener('click', () => showFileDiff(file, undo));
    return button;
  });
  // A revised review keeps the focus on the same file's button.
  const list = $('review-files');
  redrawKeepingFocus(list, () => list.replaceChildren(...buttons));
  if (files.length > 0) {
    showFileDiff(files[0], undo);
  } else {
    $('review-diff-label').textContent = '';
    clearDiff($('review-diff'));
  }
  $('review-apply').textContent = undo
    ? 'Undo changes'
    : files.length === 1 ? 'Apply change' : `Apply ${files.length} changes`;
  const dialog = $('review-dialog');
  if (!dialog.open) dialog.showModal();
  controls();
}

// A reply that stages an edit opens the review; any other reply is shown as text.
export function showGeneratedReply(answer, result) {
  if (result?.review) {
    const count = result.review.files.length;
    answer.textContent = `Proposed changes to ${counted(count, 'file', 'files')}.`;
    state.reviewMessage = answer;
    showReview(result.review);
  } else if (result?.message) {
    answer.textContent = result.message;
  } else {
    formatCode(answer);
  }
}

function normalizedPath(path) {
  return path.replaceAll('\\', '/').replace(/^\.\//, '');
}

function rangeSuffix(selection) {
  const colon = selection.indexOf(':');
  return colon < 0 ? '' : selection.slice(colon);
}

// Selections and the preview after an applied undo: removed files and line ranges of reverted
// files are dropped, the preview follows. The status is set last: a preview clears it.
async function afterUndo(files) {
  const shown = previewedPath();
  let reload = '';
  for (const file of files) {
    const selection = selectedFile(file.path);
    if (selection !== undefined && (file.remove || selection.includes(':'))) {
      state.selected.delete(selection);
    }
    if (shown !== '' && sourcePath(shown).toLowerCase() === file.path.toLowerCase()) {
      if (file.remove || shown.includes(':')) hidePreview();
      else reload = file.path;
    }
  }
  renderContext();
  if (reload !== '') await preview(reload);
  await relist();
  report('Restored the files from the last approved edit.');
}

// Selections, file fields and the preview after an applied edit.
async function afterEdit(files) {
  const shown = previewedPath();
  const shownPath = shown === '' ? '' : sourcePath(shown).toLowerCase();
  let previewTarget = '';
  let previewed = false;
  for (const file of files) {
    const selection = selectedFile(file.path);
    if (file.remove) {
      let destination = '';
      if (file.movePartner) {
        destination = file.selectionAfter || (selection !== undefined
          ? file.movePartner + rangeSuffix(selection) : file.movePartner);
      }
      if (selection !== undefined) {
        state.selected.delete(selection);
        if (destination !== '') state.selected.add(destination);
      }
      if (shownPath === file.path.toLowerCase()) {
        previewed = true;
        previewTarget = destination;
      }
    } else {
      if (file.selectionAfter && selection !== undefined) {
        state.selected.delete(selection);
        state.selected.add(file.selectionAfter);
      }
      if (shownPath === file.path.toLowerCase() && !previewed) {
        previewed = true;
        previewTarget = selectedFile(file.path) ?? file.path;
      }
    }
  }
  if (!previewed) {
    const first = files.find((file) => !file.remove);
    previewTarget = first ? selectedFile(first.path) ?? first.path : '';
  }

  const created = new Set(files.filter((file) => file.create).map((file) => normalizedPath(file.path)));
  if (created.size > 0) {
    const kept = newPaths().filter((path) => !created.has(normalizedPath(path)));
    $('new-files').value = kept.join('\n');
  }
  if (files.some((file) => file.movePartner)) $('move-files').value = '';
  if (files.some((file) => file.remove && !file.movePartner)) $('remove-files').value = '';

  renderContext();
  if (previewTarget !== '') await preview(previewTarget);
  else hidePreview();
  if (files.some((file) => file.create || file.remove)) await relist();

  if (files.length === 1) {
    const file = files[0];
    const verb = file.remove ? 'Removed' : file.create ? 'Created' : 'Updated';
    report(`${verb} ${file.path}`);
  } else {
    report(`Applied ${files.length} file changes`);
  }
}

// The suite's name as the test-suite choice shows it ("Python" for "Test Python").
function suiteName(profile) {
  const option = [...$('verify-profile').options].find((item) => item.value === profile);
  return option ? option.textContent.replace(/^Test /, '') : profile;
}

// Why Apply is off while a suite must pass, and what a comparison that failed the same way
// without the edit showed.
function explainApply() {
  const review = state.review;
  const note = $('review-apply-note');
  let text = '';
  if (review?.requiredProfile) {
    const suite = suiteName(review.requiredProfile);
    text = review.failsWithoutEdit
      ? `The comparison showed the unchanged project failing the ${suite} tests the same way as the `
        + 'proposal, so the failure may not come from this edit. Apply anyway applies it with the tests failing.'
      : `Apply is available once the ${suite} tests pass on the proposal.`;
  }
  if (note.textContent !== text) note.textContent = text;
}

// anyway: applies an edit whose required suite fails the same way without it.
async function finishReview(apply, anyway = false) {
  const review = state.review;
  if (!review || reviewWorking()) return;
  if (apply && review.requiredProfile && !(anyway && review.failsWithoutEdit)) return;
  finishing = true;
  controls();
  const files = Array.isArray(review.files) ? review.files : [];
  try {
    if (anyway) await bridge().ApplyReviewAnyway(review.id);
    else await bridge().FinishReview(review.id, apply);
    if (state.reviewMessage) {
      state.reviewMessage.textContent = apply ? 'Applied the approved changes.' : 'Proposed edit declined.';
    }
    if (apply && review.undo) await afterUndo(files);
    else if (apply) await afterEdit(files);
    else report(review.undo ? 'Undo cancelled.' : 'Proposed edit discarded.');
  } catch (error) {
    report(errorText(error), true);
  } finally {
    // The back end has dropped the staged edit either way, so the review always closes.
    state.review = null;
    state.reviewMessage = null;
    finishing = false;
    const dialog = $('review-dialog');
    if (dialog.open) dialog.close();
    controls();
  }
}

async function undoLastEdit() {
  if (state.busy || state.review !== null || state.syncLoading) return;
  state.syncLoading = true;
  controls();
  let review = null;
  try {
    review = await bridge().PrepareUndo();
  } catch (error) {
    report(errorText(error), true, 'explorer-status');
  } finally {
    state.syncLoading = false;
    controls();
  }
  if (review) showReview(review);
}

async function recoverEdit() {
  if (state.busy || state.review !== null) return;
  if (!window.confirm('Recover any interrupted Tavix edit in this project?')) return;
  const button = $('recover');
  button.disabled = true;
  try {
    const text = await bridge().RecoverEdit();
    const shown = previewedPath();
    if (shown !== '') await preview(shown);
    await relist();
    report(text);
  } catch (error) {
    report(errorText(error), true, 'explorer-status');
  } finally {
    controls();
  }
}

// Escape is one key away from losing a proposal and its test results, so it asks first; an undo
// review is only cancelled (nothing of it is lost).
function escapeReview() {
  const review = state.review;
  if (!review || reviewWorking()) return;
  if (!review.undo) {
    const tested = !$('verify-output').hidden || !$('verify-baseline').hidden;
    const question = tested ? 'Reject the proposed edit and its test results?' : 'Reject the proposed edit?';
    if (!window.confirm(question)) return;
  }
  finishReview(false);
}

export function wireReview() {
  $('undo').addEventListener('click', undoLastEdit);
  $('recover').addEventListener('click', recoverEdit);
  $('review-apply').addEventListener('click', () => finishReview(true));
  $('review-apply-anyway').addEventListener('click', () => finishReview(true, true));
  $('review-reject').addEventListener('click', () => finishReview(false));
  $('review-close').addEventListener('click', () => finishReview(false));
  // Escape never closes the dialog behind the back end's back.
  $('review-dialog').addEventListener('cancel', (event) => {
    event.preventDefault();
    escapeReview();
  });
  followControls(explainApply);
}
