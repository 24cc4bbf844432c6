// The conversation thread: message cards, replies as they stream in, and the empty session.

import { $, report, scrollToEnd, state } from './state.js';
import { controls } from './controls.js';

// Appends one card to the thread and returns its body. Text is always inserted as text.
export function message(label, text, user) {
  const card = document.createElement('article');
  card.className = `message ${user ? 'user' : 'assistant'}`;
  const header = document.createElement('div');
  header.className = 'message-header';
  header.textContent = label;
  const body = document.createElement('div');
  body.className = 'message-body';
  body.textContent = text;
  card.append(header, body);
  $('messages').append(card);
  return body;
}

// Fenced blocks of a reply become preformatted blocks; the fence's language tag is dropped.
export function formatCode(element) {
  const pieces = element.textContent.split(/```[^\n]*(?:\n|$)/);
  const nodes = pieces.map((piece, index) => {
    if (index % 2 === 0) return document.createTextNode(piece);
    const block = document.createElement('pre');
    block.textContent = piece.replace(/\s+$/, '');
    return block;
  });
  element.replaceChildren(...nodes);
}

export function resetSession() {
  $('messages').replaceChildren();
  $('prompt').value = '';
  $('welcome').hidden = false;
  report();
  controls();
}

// A queue message shows only until the request's first text arrives. A request without its own
// status line reports into the main one; one that is not the active request goes to `elsewhere`.
function handleQueue(id, text, elsewhere) {
  const active = state.active;
  if (active && active.id === id) {
    if (active.text === '') report(text, false, active.status || 'status');
  } else {
    elsewhere(id, text);
  }
}

function handleDelta(id, fragment) {
  const active = state.active;
  if (!active || active.id !== id) return;
  if (active.text === '' && fragment !== '' && active.destination) {
    report('Generating…', false, active.status || 'status');
  }
  active.text += fragment;
  appendReplyText(active, fragment);
  if (!active.status) scrollSoon();
}

// A streaming reply grows in blocks of whole lines, each one text node: a fragment costs its own
// length, and the page lays out again only the last block, not the whole reply. The blocks add
// nothing to the text, which reads as one (formatCode later replaces them).
const replyBlockLength = 4096;

function appendReplyText(active, fragment) {
  if (active.block === undefined) active.answer.replaceChildren();
  let block = active.block ?? null;
  let rest = fragment;
  while (rest !== '') {
    if (!block) {
      block = document.createElement('span');
      block.className = 'reply-block';
      block.append(document.createTextNode(''));
      active.answer.append(block);
    }
    const full = block.firstChild.length >= replyBlockLength;
    const lineEnd = full ? rest.indexOf('\n') : -1;
    if (lineEnd < 0) {
      block.firstChild.appendData(rest);
      break;
    }
    // The block ends with its line; the next line starts a new block.
    block.firstChild.appendData(rest.slice(0, lineEnd + 1));
    rest = rest.slice(lineEnd + 1);
    block = null;
  }
  active.block = block;
}

// Scrolls to the end once per frame however many fragments arrive in it: measuring the thread
// for every fragment would lay the page out again each time.
let scrollPending = false;
function scrollSoon() {
  if (scrollPending) return;
  scrollPending = true;
  requestAnimationFrame(() => {
    scrollPending = false;
    scrollToEnd();
  });
}

// `elsewhere(id, text)` takes the queue messages of requests that are not the active one (the
// tests of the review).
export function listenToReplies(events, elsewhere) {
  events.on('generation:queue', (id, text) => handleQueue(id, text, elsewhere));
  events.on('generation:delta', handleDelta);
}
