// The page's client state, its constants and the small helpers every feature module uses. All data
// comes through the bridge to the bound Desktop object; the page stores nothing itself and renders
// every outside text as text, never as markup.

import { explain } from './hints.js';

// The shell may stamp the build's default server on the root element; otherwise the page uses
// the same default as the back end.
export const defaultServer = document.documentElement.dataset.defaultServer || 'https://studio.tavix.ai';

export const templates = {
  ask: 'Explain how this code works and identify its assumptions.',
  plan: 'Plan a change to ',
  edit: 'Propose a small edit to ',
};

export const bridgeMissing = 'Open this workspace in Tavix Studio for Windows.';
export const maxContextFiles = 8;

// Requests to these routes leave the Studio server and run on RunPod.
export function isRunPodModel(id) {
  return id === 'gpu' || id === 'gpu-coder';
}

// Where a prompt for the model goes when it leaves the Studio server, or '' when it does not.
export function modelDestination(id) {
  if (isRunPodModel(id)) return 'RunPod';
  if (id === 'self') return 'the dedicated runner';
  return '';
}

export const state = {
  folder: '',
  path: '.',
  directory: null,
  gitOnly: false,
  selected: new Set(),
  models: [],
  busy: false,
  sequence: 0,
  preview: 0,
  review: null,
  reviewMessage: null,
  active: null,
  project: null,
  synced: false,
  localSession: null,
  syncId: '',
  syncTitle: '',
  syncFiles: [],
  syncChats: [],
  syncLoading: false,
  projectRefs: new Map(),
  ready: false,
  transcript: null,
  repositoryGuidance: false,
  notes: '',
  server: defaultServer,
  // The shown review's tests or its revision run.
  testing: false,
};

// What each feature publishes for the control rules: a function returning its facts, read once
// per rule pass. The rules learn a feature's state only from here, so no feature module is
// imported by the rules it is governed by.
const factSources = [];

export function publishFacts(source) {
  factSources.push(source);
}

export function publishedFacts() {
  return Object.assign({}, ...factSources.map((source) => source()));
}

export function $(id) {
  return document.getElementById(id);
}

// The model route chosen in the composer, or null.
export function chosenRoute() {
  return state.models.find((route) => route.id === $('model').value) ?? null;
}

export function bridge() {
  return window.tavix?.desktop;
}

// A rejected bridge call carries the bare error text; anything else thrown is shown by its message.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// Every status line of the page is written only here. An error gets its hint (what to do about
// it) on the next line.
export function report(message = '', error = false, id = 'status') {
  const line = $(id);
  line.textContent = error ? explain(message) : message;
  line.classList.toggle('error', Boolean(error));
}

export function sourcePath(selection) {
  const colon = selection.indexOf(':');
  return colon < 0 ? selection : selection.slice(0, colon);
}

export function selectedFile(path) {
  const wanted = path.toLowerCase();
  for (const selection of state.selected) {
    if (sourcePath(selection).toLowerCase() === wanted) return selection;
  }
  return undefined;
}

function fieldLines(id) {
  return $(id).value.split('\n').map((line) => line.trim()).filter((line) => line !== '');
}

export function newPaths() {
  return fieldLines('new-files');
}

export function movePaths() {
  return fieldLines('move-files');
}

export function removalPaths() {
  return fieldLines('remove-files');
}

export function scrollToEnd() {
  const thread = $('thread');
  thread.scrollTop = thread.scrollHeight;
}

// A count with its noun: "1 file", "2 files".
export function counted(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

export function utf8Length(text) {
  return new TextEncoder().encode(text).length;
}
