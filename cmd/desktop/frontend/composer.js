// The composer: the prompt, the Edit-mode file operations, the welcome templates, Stop and Send.
// A prompt goes to the back end as one `generation`; its reply streams into the thread.

import {
  $, bridge, errorText, modelDestination, movePaths, newPaths, publishFacts, removalPaths, report, scrollToEnd,
  state, templates,
} from './state.js';
import { controls, notYet } from './controls.js';
import { message } from './conversation.js';
import { showGeneratedReply } from './review.js';
import { openConnection, showReachable, unreachable } from './connection.js';
import { adoptSavedReply, showLatestPage } from './sync.js';
import { chooseEditScope, wireEditScope } from './edit-scope.js';
import { wireRepositoryGuidance } from './guidance.js';
import { confirmTestEvidence } from './test-evidence.js';
import { working } from './progress.js';

// The question asked before a prompt goes to a named destination.
function destinationQuestion(destination, hasFileOperations) {
  if (state.synced) {
    return 'Send this prompt, recent conversation history, selected and saved reference files, '
      + `and any project instructions to ${destination}?`;
  }
  const parts = ['selected file contents and paths'];
  if (hasFileOperations) parts.push('paths entered for file changes');
  if (state.notes !== '') parts.push('pinned workbench notes');
  if (state.repositoryGuidance) parts.push('applicable AGENTS.md instructions');
  return `Send this prompt, recent workbench messages, and ${parts.join(', ')} to ${destination}?`;
}

function locked() {
  return state.busy || state.review !== null || state.syncLoading;
}

// The last prompt failed because the server could not be reached: it can be sent again as it is.
let sendAgain = false;
publishFacts(() => ({ sendAgain }));

// A question with a test suite: the suite runs first and its result is shown; the question goes on
// only when the user sends it with the result. False when it ends here.
async function runTestsFirst(generation, destination) {
  report('Running local tests in Docker…');
  working('status', true);
  let evidence;
  try {
    evidence = (await bridge().Generate(generation))?.testEvidence;
  } catch (error) {
    report(errorText(error), true);
    return false;
  } finally {
    working('status', false);
  }
  report();
  if (!evidence) return false;
  const send = await confirmTestEvidence(evidence, destination, generation.useRepositoryGuidance);
  if (!send) {
    try {
      await bridge().DecideTestQuestion(generation.id, false);
      report('Test result kept on this device.');
    } catch (error) {
      report(errorText(error), true);
    }
    return false;
  }
  $('ask-verify-profile').value = '';
  return true;
}

async function submitComposer(event) {
  event.preventDefault();
  const prompt = $('prompt').value.trim();
  const synced = state.synced;
  const mode = synced ? 'ask' : $('mode').value;
  const edit = mode === 'edit';
  const moves = edit ? movePaths() : [];
  const removals = edit ? removalPaths() : [];
  const created = edit ? newPaths() : [];
  const operations = moves.length > 0 || removals.length > 0;
  // Typed moves and removals alone are staged for review without asking a model.
  const localEdit = prompt === '' && operations && created.length === 0;
  if (prompt === '' && !localEdit) return;
  if (locked()) return;
  sendAgain = false;
  if (!localEdit) {
    // A back end without prompts says so rather than dropping the request; the prompt stays.
    if (typeof bridge().Generate !== 'function') {
      report(notYet.prompts, true);
      return;
    }
    if (state.models.length === 0) {
      openConnection();
      return;
    }
  }

  const chatMode = $('sync-mode').value;
  const model = $('model').value;
  const testProfile = synced || edit ? '' : $('ask-verify-profile').value;
  const projectFiles = synced ? [...state.projectRefs.keys()] : [];
  const selections = [...state.selected];
  let files = selections;
  let readOnlyFiles = [];
  if (edit && !localEdit) {
    if (selections.length === 0 && created.length === 0) {
      report(operations
        ? 'Select files for the related edits, or clear the prompt for a local review.'
        : 'Select an existing file or enter a new file path.', true);
      return;
    }
    if (selections.length > 1 || (selections.length > 0 && created.length > 0)) {
      const scope = await chooseEditScope(selections, created.length > 0);
      if (!scope) return;
      ({ files, readOnlyFiles } = scope);
    }
  }
  const destination = localEdit ? '' : modelDestination(model);
  if (destination !== '' && testProfile === ''
      && !window.confirm(destinationQuestion(destination, operations || created.length > 0))) {
    return;
  }
  if (locked()) return;
  // A reply continues the chat at its end: an older page shown gives way to the latest first.
  if (synced && !(await showLatestPage())) return;
  if (locked()) return;

  state.sequence += 1;
  const id = String(state.sequence);
  const generation = {
    id,
    model,
    mode,
    prompt,
    files,
    readOnlyFiles,
    newFiles: created,
    moveFiles: moves,
    removeFiles: removals,
    useRepositoryGuidance: !synced && state.repositoryGuidance,
    projectFiles,
    sync: synced,
    chatId: synced ? state.syncId : '',
    chatMode,
    testProfile,
    gitFollowUp: null,
  };
  state.busy = true;
  controls();

  let tested = false;
  if (testProfile !== '') {
    tested = await runTestsFirst(generation, destination);
    if (!tested) {
      state.busy = false;
      controls();
      return;
    }
  }

  $('welcome').hidden = true;
  $('prompt').value = '';
  message(synced ? 'You' : `You · ${mode}`, localEdit ? 'Review local file changes.' : prompt, true);
  const answer = message('Tavix', '', false);
  state.active = { id, answer, text: '', destination };
  if (destination !== '') report(`Waiting for ${destination}…`);
  else report(edit ? 'Preparing a proposed edit…' : 'Generating…');
  working('status', true);
  scrollToEnd();
  try {
    let result;
    if (localEdit) result = { review: await bridge().StageFileOperations(id, moves, removals) };
    else if (tested) result = await bridge().DecideTestQuestion(id, true);
    else result = await bridge().Generate(generation);
    showGeneratedReply(answer, result);
    report();
    if (!localEdit) showReachable(true);
    if (synced && result?.chatId) await adoptSavedReply(String(result.chatId));
  } catch (error) {
    // A reply that streamed part of its text keeps it; one that never began goes.
    if (answer.textContent === '') answer.closest('.message').remove();
    if ($('prompt').value === '') $('prompt').value = prompt;
    const text = errorText(error);
    report(text, true);
    if (unreachable.test(text)) {
      showReachable(false);
      sendAgain = $('prompt').value.trim() === prompt;
    }
  } finally {
    working('status', false);
    state.active = null;
    state.busy = false;
    controls();
    scrollToEnd();
  }
}

async function stop() {
  try {
    await bridge().Stop();
  } catch (error) {
    report(errorText(error), true);
  }
}

function applyTemplate(button) {
  const mode = button.dataset.mode;
  $('mode').value = mode;
  $('prompt').value = templates[mode];
  controls();
  $('prompt').focus();
}

export function wireComposer() {
  for (const button of $('templates').querySelectorAll('button[data-mode]')) {
    button.addEventListener('click', () => applyTemplate(button));
  }
  $('mode').addEventListener('change', controls);
  $('ask-verify-profile').addEventListener('change', controls);
  for (const id of ['prompt', 'new-files', 'move-files', 'remove-files']) {
    $(id).addEventListener('input', controls);
  }
  $('composer').addEventListener('submit', submitComposer);
  $('prompt').addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey) && !event.isComposing) {
      event.preventDefault();
      $('composer').requestSubmit();
    }
  });
  $('stop').addEventListener('click', stop);
  $('send-again').addEventListener('click', () => {
    $('prompt').focus();
    $('composer').requestSubmit();
  });
  wireEditScope();
  wireRepositoryGuidance();
}
