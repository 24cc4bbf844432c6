// The workbench notes dialog: notes typed or drafted by the model from the conversation, pinned,
// or pinned in place of the conversation after a checkpoint save (compaction).

import { $, bridge, chosenRoute, errorText, publishFacts, report, state, utf8Length } from './state.js';
import { controls } from './controls.js';
import { resetSession } from './conversation.js';

const maxNoteBytes = 2048;
const stopped = 'generation stopped';

const notes = {
  saving: false,
  drafting: false,
  stopping: false,
  hasDraft: false,
};

// What the control rules read about the dialog.
publishFacts(() => {
  const bytes = utf8Length($('workbench-notes').value.trim());
  return {
    savingNotes: notes.saving,
    draftingNotes: notes.drafting,
    stoppingNotes: notes.stopping,
    hasNoteDraft: notes.hasDraft,
    noteTooLong: bytes > maxNoteBytes,
    noteEmpty: bytes === 0,
  };
});

function status(text = '', error = false) {
  report(text, error, 'workbench-notes-status');
}

function applySize() {
  const bytes = utf8Length($('workbench-notes').value.trim());
  $('workbench-notes-size').textContent = `${bytes.toLocaleString('en-US')} / 2,048 bytes`;
  $('draft-workbench-notes').textContent = notes.drafting ? 'Stop draft' : 'Draft from conversation';
  controls();
}

function openNotes() {
  $('workbench-notes').value = state.notes;
  notes.hasDraft = false;
  status();
  const dialog = $('workbench-notes-dialog');
  if (!dialog.open) dialog.showModal();
  applySize();
}

function closeNotes() {
  const dialog = $('workbench-notes-dialog');
  if (dialog.open) dialog.close();
}

async function stopDraft() {
  if (notes.stopping) return;
  notes.stopping = true;
  applySize();
  try {
    await bridge().Stop();
  } catch (error) {
    status(errorText(error), true);
  }
}

async function draftNotes() {
  if (notes.drafting) {
    await stopDraft();
    return;
  }
  if (notes.saving) return;
  const route = chosenRoute();
  if (!route) return;
  const question = `Send retained workbench messages, including any code quoted in them, and pinned notes to ${route.name} (${route.location})? Longer transcripts may use several model requests.`;
  if (!window.confirm(question)) return;
  notes.drafting = true;
  status('Drafting notes…');
  applySize();
  try {
    const draft = await bridge().DraftWorkbenchNotes(route.id);
    if (notes.stopping) {
      status('Draft stopped.');
    } else {
      $('workbench-notes').value = String(draft ?? '');
      notes.hasDraft = true;
      status('Review the draft. Save and compact keeps a local copy of the original transcript.');
    }
  } catch (error) {
    const text = errorText(error);
    if (notes.stopping || text === stopped) status('Draft stopped.');
    else status(text, true);
  } finally {
    notes.drafting = false;
    notes.stopping = false;
    applySize();
    if (notes.hasDraft) $('workbench-notes').focus();
  }
}

// Saving runs once at a time; an error keeps the dialog open with the error in it.
async function saving(action) {
  if (notes.saving || notes.drafting) return;
  notes.saving = true;
  status();
  applySize();
  try {
    await action();
  } catch (error) {
    status(errorText(error), true);
  } finally {
    notes.saving = false;
    applySize();
  }
}

function saveNotes() {
  return saving(async () => {
    state.notes = String(await bridge().SetWorkbenchNotes($('workbench-notes').value) ?? '');
    closeNotes();
    report(state.notes === '' ? 'Workbench notes cleared.' : 'Workbench notes pinned.');
  });
}

function compact() {
  if (!notes.hasDraft) return Promise.resolve();
  return saving(async () => {
    const result = await bridge().CompactWorkbench($('workbench-notes').value, [...state.selected]);
    state.notes = String(result?.notes ?? '');
    const prompt = $('prompt').value;
    resetSession();
    $('prompt').value = prompt;
    closeNotes();
    report(`Pinned the notes. Find “${String(result?.checkpoint ?? '')}” in Saved sessions.`);
  });
}

export function wireNotes() {
  $('open-workbench-notes').addEventListener('click', openNotes);
  $('workbench-notes-close').addEventListener('click', closeNotes);
  $('workbench-notes').addEventListener('input', applySize);
  $('draft-workbench-notes').addEventListener('click', draftNotes);
  $('save-workbench-notes').addEventListener('click', saveNotes);
  $('compact-workbench').addEventListener('click', compact);
  $('workbench-notes-dialog').addEventListener('cancel', (event) => {
    if (notes.saving || notes.drafting) event.preventDefault();
  });
}
