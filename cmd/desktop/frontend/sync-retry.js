// The retry dialog of project chats: a saved reply generated again, or a question revised and
// answered again, into a new conversation. An action keeps its id while its model and prompt stay
// the same, so sending again after a failure repeats that action on the server.

import { $, bridge, errorText, publishFacts, report, state } from './state.js';
import { controls } from './controls.js';
import { formatCode } from './conversation.js';
import { offerRetries, openSyncChat, refreshSyncChats } from './sync.js';
import { working } from './progress.js';

const stopped = 'generation stopped';

// chatId, messageId, editing, original (the question as saved), savedChatId, action.
let request = null;
const retry = { busy: false, stopping: false };

function route() {
  return state.models.find((item) => item.id === $('sync-retry-model').value);
}

// What the control rules read about the dialog.
publishFacts(() => {
  const question = $('sync-retry-question').value.trim();
  return {
    retryBusy: retry.busy,
    retryStopping: retry.stopping,
    retrySaved: Boolean(request?.savedChatId),
    retryEditing: Boolean(request?.editing),
    retryModel: Boolean(route()),
    retryUnchanged: Boolean(request?.editing) && (question === '' || question === request.original),
  };
});

function applyContext() {
  const model = route();
  const question = request?.editing ? 'revised question' : 'saved question';
  $('sync-retry-context').textContent = model
    ? `Sends the ${question}, earlier messages, current conversation files, and project instructions to ${model.name}. Files stay with the source conversation.`
    : '';
  controls();
}

function openRetry(item, editing) {
  if (state.busy || state.review !== null || state.syncLoading || state.models.length === 0) return;
  if (state.syncId === '') return;
  request = { chatId: state.syncId, messageId: item.id, editing, original: editing ? item.content : '', savedChatId: '', action: null };
  $('sync-retry-title').textContent = editing ? 'Edit and resend' : 'Retry this answer';
  $('sync-retry-question-field').hidden = !editing;
  $('sync-retry-question').value = request.original;
  const select = $('sync-retry-model');
  select.replaceChildren(...state.models.map((model) => new Option(model.name, model.id)));
  if (state.models.some((model) => model.id === $('model').value)) select.value = $('model').value;
  $('sync-retry-send').textContent = editing ? 'Send revised question' : 'Generate retry';
  $('sync-retry-open').textContent = editing ? 'Open revision' : 'Open retry';
  $('sync-retry-answer').replaceChildren();
  report('', false, 'sync-retry-status');
  $('sync-retry-dialog').showModal();
  applyContext();
}

async function sendRetry() {
  if (!request || request.chatId !== state.syncId || retry.busy) return;
  if (state.busy || state.review !== null || state.syncLoading) return;
  const model = $('sync-retry-model').value;
  const prompt = request.editing ? $('sync-retry-question').value.trim() : undefined;
  if (!request.action || request.action.model !== model || request.action.prompt !== prompt) {
    request.action = { messageId: request.messageId, actionId: crypto.randomUUID(), model };
    if (prompt !== undefined) request.action.prompt = prompt;
  }
  state.sequence += 1;
  const id = String(state.sequence);
  const destination = route()?.name || model;
  const answer = $('sync-retry-answer');
  answer.replaceChildren();
  state.active = { id, answer, text: '', destination, status: 'sync-retry-status' };
  state.busy = true;
  retry.busy = true;
  report(`Waiting for ${destination}…`, false, 'sync-retry-status');
  working('sync-retry-status', true);
  applyContext();
  try {
    const result = await bridge().RetrySyncChat(request.chatId, id, request.action);
    if (!result?.chatId) throw new Error('Studio could not confirm the saved reply.');
    request.savedChatId = String(result.chatId);
    // The reply arrived as it streamed; the result only names the chat that holds it.
    formatCode(answer);
    report('Saved in a separate conversation.', false, 'sync-retry-status');
  } catch (error) {
    const text = errorText(error);
    if (text === stopped) report('Generation stopped.', false, 'sync-retry-status');
    else report(text, true, 'sync-retry-status');
  } finally {
    working('sync-retry-status', false);
    state.active = null;
    state.busy = false;
    retry.busy = false;
    retry.stopping = false;
    applyContext();
    $(request?.savedChatId ? 'sync-retry-open' : 'sync-retry-send').focus();
  }
}

async function stopRetry() {
  if (!retry.busy || retry.stopping) return;
  retry.stopping = true;
  controls();
  report('Stopping…', false, 'sync-retry-status');
  try {
    await bridge().Stop();
  } catch (error) {
    if (retry.busy) {
      retry.stopping = false;
      controls();
      report(errorText(error), true, 'sync-retry-status');
    }
  }
}

async function openSaved() {
  if (!request?.savedChatId || retry.busy) return;
  const prompt = $('prompt').value;
  if (await openSyncChat(request.savedChatId)) {
    $('prompt').value = prompt;
    $('sync-retry-dialog').close();
    refreshSyncChats();
  } else {
    report($('status').textContent, true, 'sync-retry-status');
  }
}

export function wireRetry() {
  offerRetries(openRetry);
  $('sync-retry-send').addEventListener('click', sendRetry);
  $('sync-retry-stop').addEventListener('click', stopRetry);
  $('sync-retry-open').addEventListener('click', openSaved);
  $('sync-retry-close').addEventListener('click', () => $('sync-retry-dialog').close());
  $('sync-retry-model').addEventListener('change', applyContext);
  $('sync-retry-question').addEventListener('input', applyContext);
  $('sync-retry-dialog').addEventListener('cancel', (event) => {
    if (!retry.busy) return;
    event.preventDefault();
    stopRetry();
  });
}
