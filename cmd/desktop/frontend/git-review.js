// The Git review dialog (the working tree's changes sent to a model for review) and the fix
// dialog (an edit of reviewed files that addresses the review's finding).

import {
  $, bridge, chosenRoute, counted, errorText, modelDestination, report, scrollToEnd, sourcePath, state,
  utf8Length,
} from './state.js';
import { controls } from './controls.js';
import { formatCode, message } from './conversation.js';
import { showGeneratedReply } from './review.js';
import { clearDiff, parseDiff, showDiffRows } from './diff-view.js';
import { working } from './progress.js';

const maxFocusBytes = 800;
const maxFindingBytes = 2048;
const maxFixFiles = 4;

// The review shown in the dialog and the version of its preview: an answer for an older version,
// or one that arrives after the dialog closed, is dropped.
let gitReview = null;
let gitReviewVersion = 0;
// The open fix request: the model route's id and the review's targets.
let gitFix = null;

function reviewStatus(text = '', error = false) {
  report(text, error, 'git-review-status');
}

function fixStatus(text = '', error = false) {
  report(text, error, 'git-fix-status');
}

function locked() {
  return state.busy || state.review !== null || state.syncLoading;
}

function openGitReview() {
  if (state.folder === '' || state.synced || locked()) return;
  const only = $('git-review-selected');
  only.checked = false;
  $('git-review-selected-field').hidden = state.selected.size === 0;
  $('git-review-focus').value = '';
  $('git-review-dialog').showModal();
  loadGitReview();
}

// The selected files' paths, each once, for a review limited to them.
function selectedPaths() {
  return [...new Set([...state.selected].map(sourcePath))];
}

function reviewSummary(review) {
  const files = review.files.length;
  let text = files > 0 ? `${counted(files, 'file', 'files')} in preview.` : 'No text changes available.';
  if (review.omitted > 0) text += ` Changed paths omitted for size or format (${review.omitted}).`;
  const route = chosenRoute();
  text += route
    ? ` Selected model · ${route.name} (${route.location}).`
    : ' Connect Studio to request a review.';
  return text;
}

export async function loadGitReview() {
  gitReviewVersion += 1;
  const version = gitReviewVersion;
  gitReview = null;
  const run = $('run-git-review');
  const only = $('git-review-selected');
  run.disabled = true;
  only.disabled = true;
  clearDiff($('git-review-patch'));
  $('git-review-files').replaceChildren();
  $('git-review-files').hidden = true;
  reviewStatus('Reading Git changes…');
  try {
    const answer = await bridge().PrepareGitReview(only.checked ? selectedPaths() : []);
    if (version !== gitReviewVersion) return;
    const review = {
      patch: String(answer?.patch ?? ''),
      files: Array.isArray(answer?.files) ? answer.files.map(String) : [],
      omitted: Number(answer?.omitted ?? 0),
      targets: Array.isArray(answer?.targets) ? answer.targets : [],
    };
    gitReview = review;
    showPatchFiles(review);
    reviewStatus(reviewSummary(review));
    run.disabled = review.patch === '' || chosenRoute() === null;
  } catch (error) {
    if (version === gitReviewVersion) reviewStatus(errorText(error), true);
  } finally {
    if (version === gitReviewVersion) only.disabled = false;
  }
}

// The path a file of the patch is listed under: the review's own list names them in patch order.
function patchFileLabel(file, path) {
  if (file.oldName === '/dev/null') return `Add ${path}`;
  if (file.newName === '/dev/null') return `Remove ${path}`;
  return path;
}

function stripSide(name) {
  return name.replace(/^[ab]\//, '');
}

// The patch shown one file at a time, a button per file.
function showPatchFiles(review) {
  const files = parseDiff(review.patch).filter((file) => file.oldName !== '' || file.rows.length > 0);
  const list = $('git-review-files');
  const patch = $('git-review-patch');
  const show = (index) => {
    showDiffRows(patch, files[index].rows);
    for (const [other, button] of [...list.children].entries()) {
      button.setAttribute('aria-pressed', String(other === index));
    }
  };
  const buttons = files.map((file, index) => {
    const path = review.files.length === files.length
      ? review.files[index] : stripSide(file.newName === '/dev/null' ? file.oldName : file.newName);
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.focusKey = `git-review-file:${path}`;
    button.textContent = patchFileLabel(file, path);
    button.addEventListener('click', () => show(index));
    return button;
  });
  list.replaceChildren(...buttons);
  list.hidden = files.length === 0;
  if (files.length > 0) show(0);
  else clearDiff(patch);
}

function closeGitReview() {
  // Whatever is still on its way is for a dialog that is gone.
  gitReviewVersion += 1;
}

async function sendGitReview() {
  const dialog = $('git-review-dialog');
  const review = gitReview;
  if (!dialog.open || $('run-git-review').disabled || !review || review.patch === '') return;
  const focus = $('git-review-focus').value.trim();
  if (utf8Length(focus) > maxFocusBytes) {
    reviewStatus('Keep the review focus within 800 UTF-8 bytes.', true);
    return;
  }
  const model = $('model').value;
  state.sequence += 1;
  const id = String(state.sequence);
  dialog.close();
  $('welcome').hidden = true;
  message('You · Git review', focus || 'Review the previewed Git diff.', true);
  const answer = message('Tavix', '', false);
  state.active = { id, answer, text: '', destination: modelDestination(model) };
  state.busy = true;
  controls();
  report('Reviewing the diff…');
  working('status', true);
  scrollToEnd();
  try {
    const finding = String(await bridge().ReviewGitDiff(id, model, focus, review.patch) ?? '');
    formatCode(answer);
    if (finding !== '' && review.targets.length > 0 && answer.textContent !== '') {
      answer.closest('.message').append(fixButton(finding, review.targets));
    }
    report();
  } catch (error) {
    report(errorText(error), true);
  } finally {
    working('status', false);
    if (answer.textContent === '') answer.closest('.message')?.remove();
    state.active = null;
    state.busy = false;
    controls();
    scrollToEnd();
  }
}

function fixButton(finding, targets) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'git-fix-action';
  button.textContent = 'Propose a fix';
  button.addEventListener('click', () => openGitFix(finding, targets));
  return button;
}

export function openGitFix(finding, targets) {
  const route = chosenRoute();
  if (state.folder === '' || state.synced || locked() || route === null) return;
  gitFix = { model: route.id, targets };
  $('git-fix-finding').value = finding;
  $('git-fix-task').value = '';
  $('git-fix-route').textContent =
    `Send the task, finding, and selected files to ${route.name} (${route.location}).`;
  const rows = targets.map((target) => {
    const path = String(target?.path ?? '');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = path;
    const name = document.createElement('span');
    name.className = 'scope-path';
    name.textContent = path;
    name.title = path;
    const label = document.createElement('label');
    label.className = 'check scope-path';
    label.append(box, name);
    const row = document.createElement('li');
    row.append(label);
    return row;
  });
  $('git-fix-files').replaceChildren(...rows);
  applyFixRule();
  $('git-fix-dialog').showModal();
  markWholeFiles(gitFix);
}

// A fix rewrites whole files, so a file that cannot be read whole (over the size limit, or not
// plain text) is not offered: its box is turned off with the reason beside it.
async function markWholeFiles(request) {
  for (const box of [...$('git-fix-files').querySelectorAll('input[type="checkbox"]')]) {
    try {
      await bridge().ReadFile(box.value);
    } catch (error) {
      if (gitFix !== request) return;
      box.checked = false;
      box.disabled = true;
      const note = document.createElement('span');
      note.className = 'scope-role';
      note.textContent = /at most 24576 bytes/.test(errorText(error)) ? 'too large to edit whole' : 'cannot be read';
      box.closest('li').append(note);
      applyFixRule();
    }
  }
}

// What the fix request still lacks, or '' when it can be sent.
function fixProblem() {
  const ticked = $('git-fix-files').querySelectorAll('input:checked').length;
  const finding = $('git-fix-finding').value.trim();
  if (ticked === 0) return 'Select the files to edit.';
  if (ticked > maxFixFiles) return 'Select at most four files to edit.';
  if ($('git-fix-task').value.trim() === '') return 'Describe what should change.';
  if (finding === '') return 'Enter the review finding.';
  if (utf8Length(finding) > maxFindingBytes) return 'Keep the finding within 2,048 UTF-8 bytes.';
  return '';
}

// "Propose fix" is enabled only for a request that can be sent; until then the line under the
// form says what is missing, and it clears as soon as nothing is.
function applyFixRule() {
  const problem = fixProblem();
  $('git-fix-send').disabled = problem !== '';
  fixStatus(problem);
}

async function submitGitFix(event) {
  event.preventDefault();
  const dialog = $('git-fix-dialog');
  if (!gitFix || !dialog.open) return;
  const files = [...$('git-fix-files').querySelectorAll('input:checked')].map((box) => box.value);
  const task = $('git-fix-task').value.trim();
  const finding = $('git-fix-finding').value.trim();
  if (files.length === 0 || files.length > maxFixFiles || task === '' || finding === ''
      || utf8Length(finding) > maxFindingBytes) {
    fixStatus('Select one to four files, enter a task, and keep the finding within 2,048 UTF-8 bytes.', true);
    return;
  }
  if (locked()) return;
  const { model, targets } = gitFix;
  dialog.close();
  state.sequence += 1;
  const generation = {
    id: String(state.sequence),
    model,
    mode: 'edit',
    prompt: task,
    files,
    readOnlyFiles: [],
    newFiles: [],
    moveFiles: [],
    removeFiles: [],
    useRepositoryGuidance: false,
    projectFiles: [],
    sync: false,
    chatId: '',
    chatMode: '',
    testProfile: '',
    gitFollowUp: { targets, finding },
  };
  state.busy = true;
  controls();
  report('Preparing a proposed fix…');
  working('status', true);
  try {
    const result = await bridge().Generate(generation);
    $('welcome').hidden = true;
    message('You · Git review follow-up', task, true);
    showGeneratedReply(message('Tavix', '', false), result);
    report();
    scrollToEnd();
  } catch (error) {
    report(errorText(error), true);
  } finally {
    working('status', false);
    state.busy = false;
    controls();
  }
}

export function wireGitReview() {
  $('open-git-review').addEventListener('click', openGitReview);
  $('git-review-selected').addEventListener('change', loadGitReview);
  $('git-review-dialog').addEventListener('close', closeGitReview);
  $('git-review-close').addEventListener('click', () => $('git-review-dialog').close());
  $('git-review-form').addEventListener('submit', (event) => {
    event.preventDefault();
    sendGitReview();
  });
  $('git-fix-form').addEventListener('submit', submitGitFix);
  $('git-fix-form').addEventListener('input', applyFixRule);
  $('git-fix-form').addEventListener('change', applyFixRule);
  $('git-fix-close').addEventListener('click', () => $('git-fix-dialog').close());
  $('git-fix-dialog').addEventListener('close', () => { gitFix = null; });
}
