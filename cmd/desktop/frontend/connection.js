// The Studio connection as the page shows it: the model routes, the connection pill and the
// connection dialog that connects, disconnects and opens the workspace's sign-in page.

import { $, bridge, defaultServer, errorText, publishFacts, report, state } from './state.js';
import { controls } from './controls.js';
import { resetSession } from './conversation.js';

// A Connect call is in flight; the dialog stays open and its fields stay put until it ends.
let connecting = false;

// Whether a connection is being made, which the page shows as working.
publishFacts(() => ({ connecting }));

// Replaces the model list, keeping the chosen route while it is still offered.
export function models(items) {
  const select = $('model');
  const previous = select.value;
  state.models = Array.isArray(items) ? items : [];
  select.replaceChildren();
  if (state.models.length === 0) {
    select.append(new Option('Connect to load models', ''));
  } else {
    for (const route of state.models) select.append(new Option(route.name, route.id));
    if (state.models.some((route) => route.id === previous)) select.value = previous;
  }
  describeModel();
  const connected = state.models.length > 0;
  $('connection').classList.toggle('connected', connected);
  $('connection-text').textContent = connected ? 'Studio connected' : 'Connect Studio';
  controls();
}

// The chosen route's title says where it runs, as "name (location)".
function describeModel() {
  const select = $('model');
  const route = state.models.find((item) => item.id === select.value);
  const title = route ? `${route.name} (${route.location})` : '';
  if (select.title !== title) select.title = title;
}

// Adopts a connection record, or none.
export function installConnection(info) {
  state.server = info?.server || defaultServer;
  state.notes = info?.notes || '';
  resetSession();
  state.repositoryGuidance = false;
  state.project = info?.project || null;
  state.syncChats = [];
  models(info?.models);
  if (state.project) $('connection-text').textContent = 'Project paired';
}

function connected() {
  return state.models.length > 0;
}

// Shows the dialog's fields for the current connection: a connected device can only disconnect.
function showConnectionFields() {
  const on = connected();
  $('workspace-server').readOnly = on;
  $('token-field').hidden = on;
  $('remember-field').hidden = on;
  $('save-token').hidden = on;
  $('disconnect').hidden = !on;
}

function setConnecting(on) {
  connecting = on;
  for (const id of ['workspace-server', 'token', 'remember', 'connect-close', 'open-web', 'save-token']) {
    $(id).disabled = on;
  }
  controls();
}

export function openConnection() {
  const dialog = $('connect-dialog');
  $('workspace-server').value = state.server;
  showConnectionFields();
  report('', false, 'connect-status');
  if (!dialog.open) dialog.showModal();
  (connected() ? $('disconnect') : $('token')).focus();
}

async function connect(event) {
  event.preventDefault();
  if (connecting || connected()) return;
  setConnecting(true);
  report('Connecting…', false, 'connect-status');
  try {
    const info = await bridge().Connect($('workspace-server').value, $('token').value, $('remember').checked);
    installConnection(info);
    $('connect-dialog').close();
    report();
  } catch (error) {
    report(errorText(error), true, 'connect-status');
  } finally {
    setConnecting(false);
    controls();
  }
}

async function disconnect() {
  try {
    await bridge().Disconnect();
    installConnection(null);
    $('connect-dialog').close();
  } catch (error) {
    report(errorText(error), true, 'connect-status');
  }
}

async function openSignIn() {
  try {
    await bridge().OpenWeb($('workspace-server').value);
  } catch (error) {
    report(errorText(error), true, 'connect-status');
  }
}

export function wireConnection() {
  const dialog = $('connect-dialog');
  $('connection').addEventListener('click', openConnection);
  $('model').addEventListener('change', describeModel);
  $('connect-form').addEventListener('submit', connect);
  $('disconnect').addEventListener('click', disconnect);
  $('open-web').addEventListener('click', openSignIn);
  $('connect-close').addEventListener('click', () => dialog.close());
  for (const id of ['workspace-server', 'token']) {
    $(id).addEventListener('input', () => report('', false, 'connect-status'));
  }
  dialog.addEventListener('cancel', (event) => {
    if (connecting) event.preventDefault();
  });
  dialog.addEventListener('close', () => {
    $('token').value = '';
    report('', false, 'connect-status');
  });
}
