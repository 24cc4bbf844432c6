// The composer: the prompt, the Edit-mode file operations, the welcome templates, Stop and Send.

import {
  $, bridge, errorText, movePaths, removalPaths, report, scrollToEnd, state, templates,
} from './state.js';
import { composerFacts, controls, notYet } from './controls.js';
import { message, showGeneratedReply } from './conversation.js';

async function submitComposer(event) {
  event.preventDefault();
  const prompt = $('prompt').value.trim();
  const { localEdit } = composerFacts();
  if (prompt === '' && !localEdit) return;
  if (state.busy || state.review !== null || state.syncLoading) return;
  // A prompt needs a model, and the page cannot send one yet: it says so rather than dropping
  // the request, and the prompt stays in its field.
  if (!localEdit) {
    report(notYet.prompts, true);
    return;
  }

  // The local review of typed moves and removals: it stages them for review without a model.
  const moves = movePaths();
  const removals = removalPaths();
  state.sequence += 1;
  const id = String(state.sequence);
  state.busy = true;
  controls();

  $('welcome').hidden = true;
  $('prompt').value = '';
  message('You · edit', 'Review local file changes.', true);
  const answer = message('Tavix', '', false);
  state.active = { id, answer, text: '', destination: '' };
  report('Preparing a proposed edit…');
  try {
    const review = await bridge().StageFileOperations(id, moves, removals);
    showGeneratedReply(answer, { review });
    report();
  } catch (error) {
    if (answer.textContent === '') answer.closest('.message').remove();
    report(errorText(error), true);
  } finally {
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
}
