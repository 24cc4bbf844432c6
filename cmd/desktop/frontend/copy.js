// The copy to project dialog: the local conversation saved as a Code conversation of the paired
// project, then opened in project chats.

import { $, bridge, errorText, publishFacts, report, state } from './state.js';
import { controls } from './controls.js';
import { openSyncChat, showWorkbench } from './sync.js';

const copy = { projectId: '', busy: false };

publishFacts(() => ({
  copyBusy: copy.busy,
  copyPreviewEmpty: $('workbench-copy-preview').textContent === '',
}));

function status(text = '', error = false) {
  report(text, error, 'workbench-copy-status');
}

async function openCopy() {
  if (!state.project || copy.busy) return;
  copy.projectId = String(state.project.id ?? '');
  $('workbench-copy-note').textContent = `Save the transcript below as a Code conversation in ${String(state.project.name ?? '')}. Messages can include quoted source.`;
  $('workbench-copy-name').value = '';
  $('workbench-copy-preview').textContent = '';
  status();
  copy.busy = true;
  $('workbench-copy-dialog').showModal();
  controls();
  try {
    const messages = await bridge().WorkbenchCopyPreview(copy.projectId);
    $('workbench-copy-preview').textContent = (Array.isArray(messages) ? messages : [])
      .map((item) => `${item?.role === 'user' ? 'You' : 'Tavix'}\n${String(item?.content ?? '')}`)
      .join('\n\n');
  } catch (error) {
    status(errorText(error), true);
  } finally {
    copy.busy = false;
    controls();
  }
}

async function submitCopy(event) {
  event.preventDefault();
  if (copy.busy || $('workbench-copy-preview').textContent === '') return;
  copy.busy = true;
  controls();
  status('Saving conversation…');
  try {
    const chat = await bridge().CopyWorkbench(copy.projectId, $('workbench-copy-name').value.trim());
    copy.busy = false;
    $('workbench-copy-dialog').close();
    showWorkbench(true, true);
    await openSyncChat(String(chat?.id ?? ''));
  } catch (error) {
    status(errorText(error), true);
  } finally {
    copy.busy = false;
    controls();
  }
}

export function wireCopy() {
  $('open-workbench-copy').addEventListener('click', openCopy);
  $('workbench-copy-close').addEventListener('click', () => $('workbench-copy-dialog').close());
  $('workbench-copy-form').addEventListener('submit', submitCopy);
  $('workbench-copy-dialog').addEventListener('cancel', (event) => {
    if (copy.busy) event.preventDefault();
  });
}
