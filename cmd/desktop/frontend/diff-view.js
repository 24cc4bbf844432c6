// Diffs as the user reads them: old and new line numbers, the words that changed inside a changed
// line, and the two sides next to each other when there is room. Reads both diff forms the back
// end sends: hunks with ranges ("@@ -3,4 +3,5 @@", with context lines) and the review's blocks
// without context ("@@ from line 3 @@").

// Side by side from this width of the view on.
export const sideBySideWidth = 980;
// Word changes are looked for only in lines this short, and only while the comparison stays small.
const maxWordLineLength = 1000;
const maxWordComparisons = 40000;
// All word comparisons of one diff together: a diff of a rewritten large file stays quick.
const maxDiffWordComparisons = 2000000;

// One file's part of a diff: its two names and its rows. A row is { kind, text, oldLine, newLine }
// with kind 'hunk', 'context', 'add', 'del' or 'note' ("\ No newline at end of file").
function newFile(oldName = '', newName = '') {
  return { oldName, newName, rows: [] };
}

const rangeHunk = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;
const blockHunk = /^@@ from line (\d+) @@/;

function nameOf(header) {
  return header.slice(4).replace(/\t.*$/, '');
}

// Splits a diff text into files. A "--- " line starts a file only outside a hunk whose ranges
// still count lines, so a removed line that reads "-- x" is never taken for a header.
export function parseDiff(text) {
  const lines = String(text ?? '').split('\n');
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  const files = [];
  let file = null;
  let oldLeft = 0;
  let newLeft = 0;
  let counted = false;
  let oldLine = 0;
  let newLine = 0;
  let shift = 0;  // added minus removed lines so far, for blocks that name only the old line
  for (let index = 0; index < lines.length; index += 1) {
    const line = lines[index];
    const inCountedHunk = counted && (oldLeft > 0 || newLeft > 0);
    if (!inCountedHunk && line.startsWith('--- ') && lines[index + 1]?.startsWith('+++ ')
        && (file === null || counted || file.rows.length === 0)) {
      file = newFile(nameOf(line), nameOf(lines[index + 1]));
      files.push(file);
      index += 1;
      shift = 0;
      counted = false;
      continue;
    }
    if (file === null) {
      file = newFile();
      files.push(file);
    }
    const range = rangeHunk.exec(line);
    const block = range ? null : blockHunk.exec(line);
    if (range && !inCountedHunk) {
      oldLeft = range[2] === undefined ? 1 : Number(range[2]);
      newLeft = range[4] === undefined ? 1 : Number(range[4]);
      oldLine = Number(range[1]) + (oldLeft === 0 ? 1 : 0);
      newLine = Number(range[3]) + (newLeft === 0 ? 1 : 0);
      counted = true;
      file.rows.push({ kind: 'hunk', text: line, oldLine: 0, newLine: 0 });
      continue;
    }
    if (block && !inCountedHunk) {
      oldLine = Number(block[1]);
      newLine = oldLine + shift;
      counted = false;
      file.rows.push({ kind: 'hunk', text: line, oldLine: 0, newLine: 0 });
      continue;
    }
    const sign = line[0];
    const body = line.slice(1);
    if (sign === '-') {
      file.rows.push({ kind: 'del', text: body, oldLine, newLine: 0 });
      oldLine += 1;
      oldLeft -= 1;
      if (!counted) shift -= 1;
    } else if (sign === '+') {
      file.rows.push({ kind: 'add', text: body, oldLine: 0, newLine });
      newLine += 1;
      newLeft -= 1;
      if (!counted) shift += 1;
    } else if (sign === ' ' && counted) {
      file.rows.push({ kind: 'context', text: body, oldLine, newLine });
      oldLine += 1;
      newLine += 1;
      oldLeft -= 1;
      newLeft -= 1;
    } else if (sign === '\\') {
      file.rows.push({ kind: 'note', text: line, oldLine: 0, newLine: 0 });
    } else if (line !== '') {
      file.rows.push({ kind: 'note', text: line, oldLine: 0, newLine: 0 });
    }
  }
  return files;
}

// Words, runs of white space and single other characters.
function tokens(text) {
  return text.match(/[\p{L}\p{N}_]+|\s+|[^\p{L}\p{N}_\s]/gu) ?? [];
}

// For a removed and an added line, which of their pieces changed: two lists of
// { text, changed }, or null when the lines share too little for word marks to help.
export function wordChanges(before, after, budget = { left: maxWordComparisons }) {
  if (before.length > maxWordLineLength || after.length > maxWordLineLength) return null;
  const a = tokens(before);
  const b = tokens(after);
  const cost = a.length * b.length;
  if (cost > maxWordComparisons || cost > budget.left) return null;
  budget.left -= cost;
  // Longest common subsequence of the pieces, by a table of suffix lengths.
  const width = b.length + 1;
  const table = new Uint16Array((a.length + 1) * width);
  for (let i = a.length - 1; i >= 0; i -= 1) {
    for (let j = b.length - 1; j >= 0; j -= 1) {
      table[i * width + j] = a[i] === b[j]
        ? table[(i + 1) * width + j + 1] + 1
        : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  const left = [];
  const right = [];
  let i = 0;
  let j = 0;
  let kept = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) {
      left.push({ text: a[i], changed: false });
      right.push({ text: b[j], changed: false });
      kept += a[i].length;
      i += 1;
      j += 1;
    } else if (j < b.length && (i === a.length || table[i * width + j + 1] >= table[(i + 1) * width + j])) {
      right.push({ text: b[j], changed: true });
      j += 1;
    } else {
      left.push({ text: a[i], changed: true });
      i += 1;
    }
  }
  const shortest = Math.min(before.length, after.length);
  if (kept === 0 || kept < shortest * 0.3) return null;
  return { before: merge(left), after: merge(right) };
}

// Neighbouring pieces of the same kind become one.
function merge(pieces) {
  const merged = [];
  for (const piece of pieces) {
    const last = merged[merged.length - 1];
    if (last && last.changed === piece.changed) last.text += piece.text;
    else merged.push({ ...piece });
  }
  return merged;
}

// Pairs each run of removed lines with the added lines after it, line by line, and notes the
// word changes of each pair on its rows.
function markWords(rows) {
  const budget = { left: maxDiffWordComparisons };
  for (let index = 0; index < rows.length;) {
    if (rows[index].kind !== 'del') {
      index += 1;
      continue;
    }
    let end = index;
    while (end < rows.length && rows[end].kind === 'del') end += 1;
    let addEnd = end;
    while (addEnd < rows.length && rows[addEnd].kind === 'add') addEnd += 1;
    const pairs = Math.min(end - index, addEnd - end);
    for (let k = 0; k < pairs; k += 1) {
      const changes = wordChanges(rows[index + k].text, rows[end + k].text, budget);
      if (changes) {
        rows[index + k].pieces = changes.before;
        rows[end + k].pieces = changes.after;
      }
    }
    index = addEnd;
  }
}

function cell(className, text) {
  const element = document.createElement('span');
  element.className = className;
  element.textContent = text;
  return element;
}

function lineText(row) {
  const element = document.createElement('span');
  element.className = 'diff-text';
  if (!row.pieces) {
    element.textContent = row.text;
    return element;
  }
  for (const piece of row.pieces) {
    if (piece.changed) element.append(cell('word-change', piece.text));
    else element.append(document.createTextNode(piece.text));
  }
  return element;
}

const signs = { add: '+', del: '-', context: ' ' };

function numberCell(line) {
  return cell('diff-number', line > 0 ? String(line) : '');
}

function unifiedRow(row) {
  const element = document.createElement('div');
  element.className = `diff-row diff-${row.kind}`;
  if (row.kind === 'hunk' || row.kind === 'note') {
    element.append(cell('diff-text', row.text));
    return element;
  }
  element.append(numberCell(row.oldLine), numberCell(row.newLine));
  element.append(cell('diff-sign', signs[row.kind]), lineText(row));
  return element;
}

function sideCells(row, side) {
  if (!row) return [cell('diff-number', ''), cell(`diff-text empty`, '')];
  const line = side === 'old' ? row.oldLine : row.newLine;
  const text = lineText(row);
  text.classList.add(`diff-${row.kind}`);
  return [numberCell(line), text];
}

// Rows of the two-sided view: context on both sides, a run of removed lines beside the added
// lines that follow it, hunks and notes across.
function sideBySideRows(rows) {
  const result = [];
  for (let index = 0; index < rows.length;) {
    const row = rows[index];
    if (row.kind === 'hunk' || row.kind === 'note') {
      const element = document.createElement('div');
      element.className = `diff-row diff-${row.kind} across`;
      element.append(cell('diff-text', row.text));
      result.push(element);
      index += 1;
      continue;
    }
    if (row.kind === 'context') {
      const element = document.createElement('div');
      element.className = 'diff-row diff-context';
      element.append(...sideCells(row, 'old'), ...sideCells(row, 'new'));
      result.push(element);
      index += 1;
      continue;
    }
    const removed = [];
    const added = [];
    while (index < rows.length && rows[index].kind === 'del') removed.push(rows[index++]);
    while (index < rows.length && rows[index].kind === 'add') added.push(rows[index++]);
    for (let k = 0; k < Math.max(removed.length, added.length); k += 1) {
      const element = document.createElement('div');
      element.className = 'diff-row diff-change';
      element.append(...sideCells(removed[k], 'old'), ...sideCells(added[k], 'new'));
      result.push(element);
    }
  }
  return result;
}

const shown = new WeakMap();

function draw(container) {
  const view = shown.get(container);
  if (!view) return;
  const wide = container.clientWidth >= sideBySideWidth;
  view.wide = wide;
  const rows = wide ? sideBySideRows(view.rows) : view.rows.map(unifiedRow);
  container.classList.toggle('side-by-side', wide);
  container.classList.add('diff-view');
  container.replaceChildren(...rows);
}

// A view drawn again only when its width crosses to the other layout.
const resized = typeof ResizeObserver === 'function' ? new ResizeObserver((entries) => {
  for (const entry of entries) {
    const view = shown.get(entry.target);
    if (view && view.wide !== (entry.target.clientWidth >= sideBySideWidth)) draw(entry.target);
  }
}) : null;

// Rows drawn for one file; a longer diff ends with a note of how many lines are left out.
const maxShownRows = 5000;

// Shows the rows of one file's diff in container.
export function showDiffRows(container, rows) {
  const copy = rows.slice(0, maxShownRows).map((row) => ({ ...row }));
  if (rows.length > maxShownRows) {
    const left = rows.length - maxShownRows;
    copy.push({ kind: 'note', text: `${left} more diff ${left === 1 ? 'line is' : 'lines are'} not shown.`, oldLine: 0, newLine: 0 });
  }
  markWords(copy);
  shown.set(container, { rows: copy, wide: null });
  draw(container);
  resized?.observe(container);
}

// Shows one file's diff text in container.
export function showDiff(container, text) {
  const rows = parseDiff(text).flatMap((file) => file.rows);
  showDiffRows(container, rows);
}

// Empties container; it shows no diff until the next one.
export function clearDiff(container) {
  shown.delete(container);
  container.replaceChildren();
}
