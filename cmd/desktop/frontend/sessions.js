// The saved sessions dialog: the local conversation saved on this device under a name, listed,
// resumed and deleted.

import { $, bridge, errorText, publishFacts, report, state } from './state.js';
import { controls } from './controls.js';
import { formatCode, message, resetSession } from './conversation.js';
import { hidePreview, renderContext } from './context.js';
import { relist } from './explorer.js';

const sessions = {
  list: [],     // the last list shown
  busy: false,  // a session action runs
};

publishFacts(() => ({ sessionBusy: sessions.busy }));

const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

// Runs one session action at a time; its error goes to the dialog's status line.
async function sessionAction(action) {
  if (sessions.busy) return;
  sessions.busy = true;
  report('', false, 'session-status');
  controls();
  try {
    await action();
  } catch (error) {
    report(errorText(error), true, 'session-status');
  } finally {
    sessions.busy = false;
    controls();
  }
}

function sessionRow(info) {
  const name = String(info?.name ?? '');
  const row = document.createElement('li');
  const label = document.createElement('span');
  label.className = 'session-name';
  label.textContent = name;
  const when = document.createElement('time');
  const updated = new Date(Number(info?.updatedMs) || 0);
  when.dateTime = updated.toISOString();
  when.textContent = dateFormat.format(updated);
  const resume = document.createElement('button');
  resume.type = 'button';
  resume.textContent = 'Resume';
  resume.setAttribute('aria-label', `Resume ${name}`);
  resume.addEventListener('click', () => sessionAction(() => resumeSession(name)));
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.textContent = 'Delete';
  remove.setAttribute('aria-label', `Delete ${name}`);
  remove.addEventListener('click', () => sessionAction(() => deleteSession(name)));
  row.append(label, when, resume, remove);
  return row;
}

async function loadSessions() {
  const list = await bridge().WorkbenchSessions();
  sessions.list = Array.isArray(list) ? list : [];
  $('session-list').replaceChildren(...sessions.list.map(sessionRow));
  $('no-saved-sessions').hidden = sessions.list.length > 0;
}

function openSessions() {
  $('session-name').value = '';
  $('session-list').replaceChildren();
  $('no-saved-sessions').hidden = true;
  report('', false, 'session-status');
  const dialog = $('sessions-dialog');
  if (!dialog.open) dialog.showModal();
  sessionAction(loadSessions);
}

function closeSessions() {
  const dialog = $('sessions-dialog');
  if (dialog.open) dialog.close();
}

// The saved conversation replaces the thread: its notes, its messages and its selections.
function showSavedSession(saved) {
  state.notes = String(saved?.notes ?? '');
  resetSession();
  const paths = Array.isArray(saved?.paths) ? saved.paths.map(String) : [];
  state.selected = new Set(paths);
  hidePreview();
  for (const id of ['new-files', 'move-files', 'remove-files']) $(id).value = '';
  $('mode').value = 'ask';
  const history = Array.isArray(saved?.history) ? saved.history : [];
  for (const item of history) {
    const user = item?.role === 'user';
    const body = message(user ? 'You' : 'Tavix', String(item?.content ?? ''), user);
    if (!user) formatCode(body);
  }
  $('welcome').hidden = history.length > 0;
  closeSessions();
  renderContext();
  relist();
  const name = String(saved?.name ?? '');
  const skipped = Number(saved?.skipped) || 0;
  report(skipped > 0 ? `Resumed ${name}. Unavailable selections skipped (${skipped}).` : `Resumed ${name}.`);
  controls();
}

async function resumeSession(name) {
  const hasConversation = $('messages').childElementCount > 0 || $('prompt').value.trim() !== '';
  if (hasConversation && !window.confirm('Replace the current conversation with this saved session?')) return;
  showSavedSession(await bridge().ResumeWorkbench(name));
}

async function deleteSession(name) {
  if (!window.confirm(`Delete the saved session “${name}” from this device?`)) return;
  await bridge().DeleteWorkbench(name);
  await loadSessions();
}

async function saveSession(event) {
  event.preventDefault();
  const name = $('session-name').value.trim();
  if (name === '') return;
  sessionAction(async () => {
    const exists = sessions.list.some((info) => String(info?.name ?? '').toLowerCase() === name.toLowerCase());
    if (exists && !window.confirm(`Replace the saved session “${name}”?`)) return;
    await bridge().SaveWorkbench(name, [...state.selected]);
    $('session-name').value = '';
    await loadSessions();
    report(`Saved ${name} on this device.`, false, 'session-status');
  });
}

export function wireSessions() {
  $('saved-sessions').addEventListener('click', openSessions);
  $('sessions-close').addEventListener('click', closeSessions);
  $('session-form').addEventListener('submit', saveSession);
  $('sessions-dialog').addEventListener('cancel', (event) => {
    if (sessions.busy) event.preventDefault();
  });
}
