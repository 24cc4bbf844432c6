// The Studio connection as the page shows it: the model routes and the connection pill.

import { $, defaultServer, state } from './state.js';
import { controls } from './controls.js';
import { resetSession } from './conversation.js';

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
  const connected = state.models.length > 0;
  $('connection').classList.toggle('connected', connected);
  $('connection-text').textContent = connected ? 'Studio connected' : 'Connect Studio';
  controls();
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
