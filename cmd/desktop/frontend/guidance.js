// The repository-instructions toggle: a preview of the AGENTS.md files that would go with the
// next local request, and the choice to send them.

import { $, bridge, errorText, newPaths, report, state } from './state.js';
import { controls } from './controls.js';

// Version of the preview; an answer for an older opening (or one after closing) is dropped.
let repoGuidancePreview = 0;

function instructionEntry(source, first) {
  const entry = document.createElement('details');
  entry.open = first;
  const title = document.createElement('summary');
  title.textContent = source.path;
  const content = document.createElement('pre');
  content.textContent = source.content ?? '';
  entry.append(title, content);
  return entry;
}

async function openRepositoryGuidance() {
  if (state.busy || state.review !== null || state.syncLoading) return;
  const version = ++repoGuidancePreview;
  const dialog = $('repo-guidance-dialog');
  const include = $('repo-guidance-include');
  const done = $('repo-guidance-done');
  include.checked = state.repositoryGuidance;
  include.disabled = true;
  done.disabled = true;
  $('repo-guidance-files').replaceChildren();
  report('Reading instructions…', false, 'repo-guidance-status');
  dialog.showModal();

  const targets = $('mode').value === 'edit' ? newPaths() : [];
  try {
    const sources = await bridge().PreviewRepositoryGuidance([...state.selected], targets);
    if (version !== repoGuidancePreview) return;
    const files = Array.isArray(sources) ? sources : [];
    $('repo-guidance-files').replaceChildren(...files.map((source, index) => instructionEntry(source, index === 0)));
    include.disabled = files.length === 0 && !state.repositoryGuidance;
    report(files.length === 0 ? 'No applicable AGENTS.md instructions.' : '', false, 'repo-guidance-status');
  } catch (error) {
    if (version !== repoGuidancePreview) return;
    include.disabled = !state.repositoryGuidance;
    report(errorText(error), true, 'repo-guidance-status');
  }
  done.disabled = false;
  done.focus();
}

function finish() {
  state.repositoryGuidance = $('repo-guidance-include').checked;
  $('repo-guidance-dialog').close();
  controls();
}

export function wireRepositoryGuidance() {
  const dialog = $('repo-guidance-dialog');
  $('repo-guidance').addEventListener('click', openRepositoryGuidance);
  $('repo-guidance-done').addEventListener('click', finish);
  $('repo-guidance-close').addEventListener('click', () => dialog.close());
  dialog.addEventListener('close', () => { repoGuidancePreview += 1; });
}
