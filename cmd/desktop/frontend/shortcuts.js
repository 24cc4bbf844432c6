// The page's keyboard shortcuts, the dialog that lists them, the file finder (a file of the project
// opened by name) and the skip link to the prompt.

import { $, bridge, errorText, report, state } from './state.js';
import { preview } from './context.js';
import { openProjectSearch } from './search.js';

// The most files the finder lists of one answer.
const maxFound = 50;
let findVersion = 0;

function dialogOpen() {
  return document.querySelector('dialog[open]') !== null;
}

function typingInField(target) {
  return target instanceof HTMLElement
    && (target.isContentEditable || target.matches('input, textarea, select'));
}

function showShortcuts() {
  const dialog = $('shortcuts-dialog');
  if (!dialog.open) dialog.showModal();
}

function openFinder() {
  if (state.folder === '') {
    report('Open a folder to find its files by name.');
    return;
  }
  findVersion += 1;
  $('quick-open-query').value = '';
  $('quick-open-results').replaceChildren();
  report('', false, 'quick-open-status');
  $('quick-open-dialog').showModal();
  $('quick-open-query').focus();
}

// The paths among the project search's hits whose name matched.
async function findFiles(event) {
  event.preventDefault();
  const query = $('quick-open-query').value.trim();
  if (query === '') {
    report('Type part of a file name.', false, 'quick-open-status');
    return;
  }
  findVersion += 1;
  const version = findVersion;
  const dialog = $('quick-open-dialog');
  report('Searching…', false, 'quick-open-status');
  try {
    const result = await bridge().SearchProject(query);
    if (version !== findVersion || !dialog.open) return;
    const matches = Array.isArray(result?.matches) ? result.matches : [];
    const paths = [...new Set(matches.filter((match) => !match.line).map((match) => String(match.path ?? '')))]
      .filter((path) => path !== '').slice(0, maxFound);
    $('quick-open-results').replaceChildren(...paths.map((path) => {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = path;
      button.addEventListener('click', () => openFound(path));
      item.append(button);
      return item;
    }));
    report(paths.length === 0 ? 'No file name matches.' : '', false, 'quick-open-status');
  } catch (error) {
    if (version === findVersion && dialog.open) report(errorText(error), true, 'quick-open-status');
  }
}

// The chosen file shows in the preview, which takes the focus so that it can be read and scrolled.
async function openFound(path) {
  $('quick-open-dialog').close();
  if (await preview(path)) $('preview-text').focus();
}

function onKey(event) {
  if (event.defaultPrevented || event.isComposing || event.altKey) return;
  const control = event.ctrlKey || event.metaKey;
  const key = event.key.toLowerCase();
  if (event.key === 'F1' || (event.key === '?' && !control && !typingInField(event.target))) {
    if (dialogOpen()) return;
    event.preventDefault();
    showShortcuts();
  } else if (control && !event.shiftKey && key === 'p') {
    // The browser would print the page; the finder is what the key means here.
    event.preventDefault();
    if (!dialogOpen()) openFinder();
  } else if (control && event.shiftKey && key === 'f') {
    event.preventDefault();
    if (!dialogOpen()) openProjectSearch();
  } else if (control && !event.shiftKey && key === 'k') {
    event.preventDefault();
    if (!dialogOpen()) $('prompt').focus();
  }
}

export function wireShortcuts() {
  document.addEventListener('keydown', onKey);
  $('open-shortcuts').addEventListener('click', showShortcuts);
  $('shortcuts-close').addEventListener('click', () => $('shortcuts-dialog').close());
  $('shortcuts-done').addEventListener('click', () => $('shortcuts-dialog').close());
  $('quick-open-form').addEventListener('submit', findFiles);
  $('quick-open-close').addEventListener('click', () => $('quick-open-dialog').close());
  $('quick-open-dialog').addEventListener('close', () => { findVersion += 1; });
  $('skip-to-prompt').addEventListener('click', (event) => {
    event.preventDefault();
    $('prompt').focus();
  });
}
