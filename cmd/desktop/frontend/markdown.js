// Replies rendered as Markdown. The parser only reads the text into tokens; every element is made
// here from a fixed table, and every text from the reply goes in as text. No markup, attribute or
// address of the reply reaches the page: raw HTML stays text, images become their description,
// and a link is a link only to an http or https address, opened in the user's browser.

import MarkdownIt from './markdown-it.js';

const parser = new MarkdownIt('default', { html: false, linkify: false, typographer: false });

// The elements a token may become. Headings of a reply sit below the page's own headings.
const blockTags = {
  paragraph_open: 'p',
  bullet_list_open: 'ul',
  ordered_list_open: 'ol',
  list_item_open: 'li',
  blockquote_open: 'blockquote',
  table_open: 'table',
  thead_open: 'thead',
  tbody_open: 'tbody',
  tr_open: 'tr',
  th_open: 'th',
  td_open: 'td',
};
const headingTags = { h1: 'h3', h2: 'h4', h3: 'h5', h4: 'h6', h5: 'h6', h6: 'h6' };
const inlineTags = { em_open: 'em', strong_open: 'strong', s_open: 's' };
const maxLanguageLength = 40;

// Opening a link: set by the page (the bridge call and where its error goes).
let openLink = () => {};
export function setLinkOpener(open) {
  openLink = open;
}

// The address a link may open, or '' when it is not a plain web address.
export function webAddress(href) {
  let url;
  try {
    url = new URL(String(href ?? ''));
  } catch {
    return '';
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return '';
  if (url.username !== '' || url.password !== '') return '';
  return url.href;
}

function codeBlock(token) {
  const language = token.info.trim().split(/\s+/)[0].slice(0, maxLanguageLength);
  const code = token.content.replace(/\n$/, '');
  const frame = document.createElement('div');
  frame.className = 'code-block';
  const head = document.createElement('div');
  head.className = 'code-head';
  const label = document.createElement('span');
  label.className = 'code-language';
  label.textContent = language || 'code';
  const copy = document.createElement('button');
  copy.type = 'button';
  copy.className = 'code-copy';
  copy.textContent = 'Copy';
  copy.setAttribute('aria-label', language ? `Copy ${language} code` : 'Copy code');
  copy.addEventListener('click', () => copyText(copy, code));
  head.append(label, copy);
  const pre = document.createElement('pre');
  const element = document.createElement('code');
  element.textContent = code;
  pre.append(element);
  frame.append(head, pre);
  return frame;
}

async function copyText(button, text) {
  let done;
  try {
    await navigator.clipboard.writeText(text);
    done = 'Copied';
  } catch {
    done = copyBySelection(text) ? 'Copied' : 'Copy failed';
  }
  button.textContent = done;
  setTimeout(() => { button.textContent = 'Copy'; }, 1500);
}

// Where the clipboard interface is missing, a selected hidden field is copied instead.
function copyBySelection(text) {
  const field = document.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.className = 'offscreen';
  document.body.append(field);
  field.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch {
    copied = false;
  }
  field.remove();
  return copied;
}

function link(token) {
  const address = webAddress(token.attrGet('href'));
  if (address === '') return document.createElement('span');
  // The element never carries the address as its target: the page itself never goes there.
  const anchor = document.createElement('a');
  anchor.href = '#';
  anchor.className = 'reply-link';
  anchor.title = address;
  anchor.addEventListener('click', (event) => {
    event.preventDefault();
    openLink(address);
  });
  anchor.addEventListener('auxclick', (event) => event.preventDefault());
  return anchor;
}

function alignment(token, element) {
  const style = token.attrGet('style') ?? '';
  const match = /text-align:(left|center|right)/.exec(style);
  if (match) element.classList.add(`align-${match[1]}`);
}

function blockElement(token) {
  if (token.type === 'heading_open') {
    const element = document.createElement(headingTags[token.tag] ?? 'h6');
    element.className = `reply-heading reply-${token.tag}`;
    return element;
  }
  const element = document.createElement(blockTags[token.type] ?? 'div');
  if (token.type === 'ordered_list_open') {
    const start = Number.parseInt(token.attrGet('start') ?? '1', 10);
    if (Number.isSafeInteger(start) && start !== 1) element.start = start;
  }
  if (token.type === 'th_open' || token.type === 'td_open') alignment(token, element);
  return element;
}

// The description of an image, as text; the picture itself is never fetched.
function imageText(token) {
  const text = token.children?.map((child) => child.content).join('') ?? token.content;
  return document.createTextNode(text);
}

function appendInline(tokens, target) {
  const stack = [target];
  for (const token of tokens) {
    const top = stack[stack.length - 1];
    if (token.nesting === 1) {
      const element = token.type === 'link_open'
        ? link(token) : document.createElement(inlineTags[token.type] ?? 'span');
      top.append(element);
      stack.push(element);
    } else if (token.nesting === -1) {
      if (stack.length > 1) stack.pop();
    } else if (token.type === 'code_inline') {
      const code = document.createElement('code');
      code.textContent = token.content;
      top.append(code);
    } else if (token.type === 'hardbreak') {
      top.append(document.createElement('br'));
    } else if (token.type === 'softbreak') {
      top.append(document.createTextNode('\n'));
    } else if (token.type === 'image') {
      top.append(imageText(token));
    } else {
      top.append(document.createTextNode(token.content));
    }
  }
}

// Builds the elements of a run of block tokens into target.
function appendBlocks(tokens, target) {
  const stack = [target];
  for (const token of tokens) {
    const top = stack[stack.length - 1];
    if (token.type === 'inline') {
      appendInline(token.children ?? [], top);
    } else if (token.nesting === 1) {
      // A tight list's paragraphs are hidden: their text goes straight into the item.
      const element = token.hidden ? top : blockElement(token);
      if (element !== top) top.append(element);
      stack.push(element);
    } else if (token.nesting === -1) {
      if (stack.length > 1) stack.pop();
    } else if (token.type === 'fence' || token.type === 'code_block') {
      top.append(codeBlock(token));
    } else if (token.type === 'hr') {
      top.append(document.createElement('hr'));
    } else if (token.content) {
      // Anything else (raw HTML is off, so none is expected) is shown as its text.
      top.append(document.createTextNode(token.content));
    }
  }
}

// The top-level blocks of a token list, each with the source line where it starts.
function topLevelBlocks(tokens) {
  const blocks = [];
  let current = null;
  for (const token of tokens) {
    if (current === null) {
      current = { line: token.map ? token.map[0] : 0, tokens: [] };
      blocks.push(current);
    }
    current.tokens.push(token);
    if (token.level === 0 && token.nesting !== 1) current = null;
  }
  return blocks;
}

// The text each element was drawn from, with the element's last child as drawn: content put
// there since (a plain text, say) makes the element's own text its source again.
const sources = new WeakMap();

// Renders text as Markdown into element, replacing what it held.
export function renderMarkdown(element, text) {
  const fragment = document.createDocumentFragment();
  appendBlocks(parser.parse(text, {}), fragment);
  element.replaceChildren(fragment);
  element.classList.add('markdown');
  sources.set(element, { text, last: element.lastChild });
}

// The text an element was rendered from, or its shown text.
export function markdownSource(element) {
  const source = sources.get(element);
  return source && source.last === element.lastChild ? source.text : element.textContent;
}

// The offset in text where the given line starts.
function lineOffset(text, line) {
  let offset = 0;
  for (let index = 0; index < line; index += 1) {
    const next = text.indexOf('\n', offset);
    if (next < 0) return text.length;
    offset = next + 1;
  }
  return offset;
}

// A reply that streams in: the blocks above the last one are final and are drawn once; only the
// last block, which later text may still change, is drawn again, at most once per frame. The
// first text is drawn at once, so a reply that has begun never looks empty. Once anything else
// replaces the element's content, the stream draws no more.
export class MarkdownStream {
  constructor(element) {
    this.element = element;
    this.text = '';
    this.tail = '';  // the source from the start of the last, unfinished block
    this.live = null;  // the elements of the last block
    this.pending = false;
    element.replaceChildren();
    element.classList.add('markdown');
  }

  append(fragment) {
    if (fragment === '' || !this.owns()) return;
    this.text += fragment;
    this.tail += fragment;
    sources.set(this.element, { text: this.text, last: this.live });
    if (this.live === null) {
      this.draw();
      return;
    }
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => this.draw());
  }

  owns() {
    return this.element.lastChild === this.live;
  }

  draw() {
    this.pending = false;
    if (!this.owns()) return;
    const blocks = topLevelBlocks(parser.parse(this.tail, {}));
    if (blocks.length > 1) {
      const settled = document.createDocumentFragment();
      for (const block of blocks.slice(0, -1)) appendBlocks(block.tokens, settled);
      this.live?.remove();
      this.live = null;
      this.element.append(settled);
      this.tail = this.tail.slice(lineOffset(this.tail, blocks[blocks.length - 1].line));
    }
    const live = document.createElement('div');
    live.className = 'markdown-live';
    if (blocks.length > 0) appendBlocks(blocks[blocks.length - 1].tokens, live);
    if (this.live) this.live.replaceWith(live);
    else this.element.append(live);
    this.live = live;
    sources.set(this.element, { text: this.text, last: live });
  }
}
