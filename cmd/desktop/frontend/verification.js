// The review dialog's tests: a test suite run on the proposal alone or beside the working tree,
// its output, and the revision that sends a failed test back to the model and retests the result.

import {
  $, bridge, errorText, modelDestination, publishFacts, report, state, utf8Length,
} from './state.js';
import { controls } from './controls.js';
import { focusable } from './focus.js';
import { onReviewShown, reviewWorking, showReview } from './review.js';
import { working } from './progress.js';

const maxExcerptBytes = 2048;
// The test output shown while a run goes is bounded like the output a run keeps.
const maxLiveOutput = 49152;

publishFacts(() => ({ verifying: state.testing }));

// A queue message for the review under test goes to the dialog's status line. It starts a new
// part of the work (the proposal's run after the working tree's), whose output starts afresh.
export function reportReviewQueue(id, text) {
  if (!state.testing || state.review?.id !== id) return;
  report(text, false, 'verify-status');
  clearLiveOutput();
}

function clearLiveOutput() {
  const output = $('verify-output');
  output.replaceChildren();
  output.hidden = true;
}

// The output of the review's test run as it arrives; the result replaces it at the end.
export function showReviewOutput(id, fragment) {
  if (!state.testing || state.review?.id !== id || fragment === '') return;
  const output = $('verify-output');
  let text = output.firstChild;
  if (!(text instanceof Text)) {
    output.replaceChildren();
    text = output.appendChild(document.createTextNode(''));
  }
  if (text.length >= maxLiveOutput) return;
  const following = output.scrollTop + output.clientHeight >= output.scrollHeight - 4;
  text.appendData(fragment.slice(0, maxLiveOutput - text.length));
  output.hidden = false;
  if (following) output.scrollTop = output.scrollHeight;
}

function hideResults() {
  $('verify-output').hidden = true;
  $('verify-baseline').hidden = true;
  $('revision-panel').hidden = true;
}

// The run buttons say which suite they run.
function showSuite() {
  const select = $('verify-profile');
  const suite = select.selectedOptions[0]?.textContent.replace(/^Test /, '') ?? '';
  $('verify-run').title = `Run the ${suite} tests on the proposal`;
  $('verify-compare').title = `Run the ${suite} tests on the working tree and on the proposal`;
}

// A review that names a required suite fixes the choice to it.
function adoptRequiredProfile() {
  const required = state.review?.requiredProfile;
  if (required) $('verify-profile').value = required;
  showSuite();
}

// Called for every review shown: nothing of an earlier review's tests stays.
function resetVerification() {
  report('', false, 'verify-status');
  $('verify-output').textContent = '';
  $('verify-baseline-output').textContent = '';
  hideResults();
  $('revision-excerpt').value = '';
  $('revision-original').checked = false;
  adoptRequiredProfile();
}

function revisionModel() {
  return state.models.find((model) => model.id === $('revision-model').value);
}

function describeRevision() {
  const model = revisionModel();
  if (!model) return 'Choose a model for this revision.';
  const files = $('revision-original').checked ? 'original files' : 'candidate files';
  const references = state.review?.readOnlyCount ? ', read-only references' : '';
  return `Send this excerpt, ${files}${references}, original task, and any attached workbench `
    + `context to ${model.name} (${model.location}).`;
}

function showRevisionText() {
  $('revision-text').textContent = describeRevision();
}

function fillRevisionModels() {
  const select = $('revision-model');
  const options = state.models.map((model) => {
    const option = document.createElement('option');
    option.value = model.id;
    option.textContent = model.name;
    return option;
  });
  select.replaceChildren(...options);
  if (state.models.some((model) => model.id === state.review?.model)) select.value = state.review.model;
}

function renderVerification(result, testError) {
  const review = state.review;
  if (result.requiredProfile) review.requiredProfile = result.requiredProfile;
  else delete review.requiredProfile;
  if (result.failsWithoutEdit) review.failsWithoutEdit = true;
  else if (!testError) delete review.failsWithoutEdit;
  adoptRequiredProfile();

  const output = String(result.output ?? '');
  $('verify-output').textContent = output;
  $('verify-output').hidden = output === '';
  const baseline = result.baseline;
  $('verify-baseline').hidden = !baseline;
  if (baseline) {
    $('verify-baseline').open = false;
    $('verify-baseline-label').textContent = `Working-tree output · exit ${baseline.exitCode}`;
    $('verify-baseline-output').textContent = baseline.output || '(No test output)';
  }
  const feedback = String(result.feedback ?? '');
  $('revision-excerpt').value = feedback;
  $('revision-panel').hidden = feedback === '';
  if (feedback !== '') {
    fillRevisionModels();
    showRevisionText();
  }

  const passed = !testError && result.exitCode === 0;
  let text;
  if (testError) text = testError;
  else if (baseline) text = `Working tree exit ${baseline.exitCode}. Proposal exit ${result.exitCode}.`;
  else if (passed) text = 'Verification passed.';
  else text = `Tests failed with exit code ${result.exitCode}.`;
  report(text, !passed, 'verify-status');
}

// Stop was pressed for the running tests or revision: their end is not an error.
let stopRequested = false;
// The button that started the work: it is disabled meanwhile, which drops the focus, so the
// focus comes back to it at the end.
let starter = null;

function beginWork(stopLabel, status) {
  state.testing = true;
  stopRequested = false;
  starter = document.activeElement;
  clearLiveOutput();
  working('verify-status', true);
  const stop = $('verify-stop');
  stop.textContent = stopLabel;
  stop.disabled = false;
  report(status, false, 'verify-status');
  controls();
}

function endWork() {
  state.testing = false;
  working('verify-status', false);
  controls();
  const active = document.activeElement;
  const lost = !active || active === document.body || active === $('review-dialog') || active === $('verify-stop');
  if (lost && focusable(starter)) starter.focus();
  starter = null;
}

async function verifyReview(compare) {
  const review = state.review;
  if (!review || reviewWorking()) return;
  hideResults();
  beginWork('Stop tests', compare
    ? 'Testing the working tree and proposal in local Docker…'
    : 'Running tests in local Docker…');
  try {
    const method = compare ? 'CompareReview' : 'VerifyReview';
    const result = await bridge()[method](review.id, $('verify-profile').value);
    if (state.review === review) renderVerification(result, '');
  } catch (error) {
    if (stopRequested) report('Tests stopped.', false, 'verify-status');
    else report(errorText(error), true, 'verify-status');
  } finally {
    endWork();
  }
}

async function reviseReview() {
  const review = state.review;
  if (!review || reviewWorking() || $('revision-panel').hidden) return;
  const excerpt = $('revision-excerpt').value.trim();
  if (excerpt === '' || utf8Length(excerpt) > maxExcerptBytes) {
    report('Enter test output up to 2,048 bytes.', true, 'verify-status');
    return;
  }
  const model = revisionModel();
  if (!model) {
    report('Choose a model for this revision.', true, 'verify-status');
    return;
  }
  if (modelDestination(model.id) && !window.confirm(`${describeRevision()} Revise and retest?`)) return;
  beginWork('Stop revision', 'Revising and retesting the edit…');
  try {
    const result = await bridge().ReviseReview(review.id, excerpt, {
      model: model.id,
      fromOriginal: $('revision-original').checked,
    });
    if (state.review === review) {
      showReview(result.review);
      renderVerification(result.verification, result.testError || '');
    }
  } catch (error) {
    if (stopRequested) report('Revision stopped.', false, 'verify-status');
    else report(errorText(error), true, 'verify-status');
  } finally {
    endWork();
  }
}

async function stopTests() {
  $('verify-stop').disabled = true;
  stopRequested = true;
  try {
    await bridge().Stop();
  } catch (error) {
    report(errorText(error), true, 'verify-status');
  }
}

export function wireVerification() {
  onReviewShown(resetVerification);
  $('verify-profile').addEventListener('change', showSuite);
  $('verify-run').addEventListener('click', () => verifyReview(false));
  $('verify-compare').addEventListener('click', () => verifyReview(true));
  $('verify-stop').addEventListener('click', stopTests);
  $('revise').addEventListener('click', reviseReview);
  $('revision-model').addEventListener('change', showRevisionText);
  $('revision-original').addEventListener('change', showRevisionText);
}
