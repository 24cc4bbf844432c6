// The conversation thread: message cards, replies as they stream in, and the empty session.

import { $, report, scrollToEnd, state } from './state.js';
import { controls } from './controls.js';
import { MarkdownStream, markdownSource, renderMarkdown } from './markdown.js';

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

// A whole reply is shown as Markdown, drawn from the text it was streamed or written with.
export function formatCode(element) {
  renderMarkdown(element, markdownSource(element));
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

// Text of a request that is not the active one goes to `elsewhere` (the review's test output).
function handleDelta(id, fragment, elsewhere) {
  const active = state.active;
  if (!active || active.id !== id) {
    elsewhere(id, fragment);
    return;
  }
  if (active.text === '' && fragment !== '' && active.destination) {
    report('Generating…', false, active.status || 'status');
  }
  active.text += fragment;
  // The reply is drawn as Markdown while it streams: only its last, unfinished block is drawn
  // again as text arrives, never the whole reply.
  active.stream ??= new MarkdownStream(active.answer);
  active.stream.append(fragment);
  if (!active.status) scrollSoon();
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

// `elsewhere` takes the queue messages and the text of requests that are not the active one (the
// tests of the review): elsewhere.queue(id, message), elsewhere.text(id, fragment).
export function listenToReplies(events, elsewhere) {
  events.on('generation:queue', (id, text) => handleQueue(id, text, elsewhere.queue));
  events.on('generation:delta', (id, fragment) => handleDelta(id, fragment, elsewhere.text));
}
