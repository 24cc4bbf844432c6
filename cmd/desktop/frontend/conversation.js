// The conversation thread: message cards, replies as they stream in, and the empty session.

import { $, report, scrollToEnd, state } from './state.js';
import { controls } from './controls.js';
import { showReview } from './review.js';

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

export function showGeneratedReply(answer, result) {
  if (result?.review) {
    const count = result.review.files.length;
    answer.textContent = `Proposed changes to ${count} ${count === 1 ? 'file' : 'files'}.`;
    state.reviewMessage = answer;
    showReview(result.review);
  } else if (result?.message) {
    answer.textContent = result.message;
  } else {
    formatCode(answer);
  }
}

export function resetSession() {
  $('messages').replaceChildren();
  $('prompt').value = '';
  $('welcome').hidden = false;
  report();
  controls();
}

// A queue message shows only until the request's first text arrives. A request without its own
// status line reports into the main one.
function handleQueue(id, text) {
  const active = state.active;
  if (active && active.id === id && active.text === '') report(text, false, active.status || 'status');
}

function handleDelta(id, fragment) {
  const active = state.active;
  if (!active || active.id !== id) return;
  if (active.text === '' && fragment !== '' && active.destination) {
    report('Generating…', false, active.status || 'status');
  }
  active.text += fragment;
  active.answer.textContent = active.text;
  if (!active.status) scrollToEnd();
}

export function listenToReplies(events) {
  events.on('generation:queue', handleQueue);
  events.on('generation:delta', handleDelta);
}
