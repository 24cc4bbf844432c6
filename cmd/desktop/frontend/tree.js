// The keyboard of a tree widget: the tree is one Tab stop (the current item carries tabindex 0,
// every other item -1); the arrow keys move between the shown items, Right opens a closed folder
// or enters an open one, Left closes an open folder or goes to the item's parent (on the first
// level, like Backspace anywhere, it lists the folder above the listed one), Home and End
// go to the first and last item, Enter and Space act on the item, and typing a name's first
// letters goes to the next item whose name starts with them.
//
// Items are the elements with role treeitem, in document order, each with data-focus-key
// (its identity across redraws), aria-level, and aria-expanded on folders.

const typeAheadMs = 700;

function items(tree) {
  return [...tree.querySelectorAll('[role="treeitem"]')].filter((item) => !item.hidden);
}

function level(item) {
  return Number(item.getAttribute('aria-level') || 1);
}

function parentOf(tree, item) {
  const all = items(tree);
  const own = level(item);
  for (let at = all.indexOf(item) - 1; at >= 0; at -= 1) {
    if (level(all[at]) < own) return all[at];
  }
  return null;
}

function itemName(item) {
  return (item.querySelector('.file-name')?.textContent ?? item.textContent).trim().toLowerCase();
}

export function currentItem(tree) {
  return tree.querySelector('[role="treeitem"][tabindex="0"]');
}

function makeCurrent(tree, item, focus = true) {
  for (const other of tree.querySelectorAll('[role="treeitem"][tabindex="0"]')) {
    if (other !== item) other.tabIndex = -1;
  }
  item.tabIndex = 0;
  if (focus) item.focus();
}

// After a redraw: the item with `key` (the previous current item) stays the Tab stop, else the
// first item is.
export function settleTabStop(tree, key) {
  const all = items(tree);
  if (all.length === 0) return;
  const again = key ? all.find((item) => item.dataset.focusKey === key) : undefined;
  makeCurrent(tree, again ?? all[0], false);
}

// actions: expand(item), collapse(item), activate(item, event), and up() (list the folder above).
// Each runs only for its item.
export function wireTree(tree, actions) {
  let typed = '';
  let typedAt = 0;

  tree.addEventListener('focusin', (event) => {
    const item = event.target.closest?.('[role="treeitem"]');
    if (item && tree.contains(item)) makeCurrent(tree, item, false);
  });

  tree.addEventListener('keydown', (event) => {
    const item = event.target.closest?.('[role="treeitem"]');
    if (!item || event.altKey || event.ctrlKey || event.metaKey || event.isComposing) return;
    const all = items(tree);
    const at = all.indexOf(item);
    const go = (target) => {
      if (target) makeCurrent(tree, target);
    };
    const expanded = item.getAttribute('aria-expanded');
    switch (event.key) {
      case 'ArrowDown': go(all[at + 1]); break;
      case 'ArrowUp': go(all[at - 1]); break;
      case 'Home': go(all[0]); break;
      case 'End': go(all[all.length - 1]); break;
      case 'ArrowRight':
        if (expanded === 'false') actions.expand(item);
        else if (expanded === 'true' && all[at + 1] && level(all[at + 1]) > level(item)) go(all[at + 1]);
        break;
      case 'ArrowLeft': {
        // Above the first level the listing itself goes up one folder.
        const parent = expanded === 'true' ? null : parentOf(tree, item);
        if (expanded === 'true') actions.collapse(item);
        else if (parent) go(parent);
        else actions.up?.();
        break;
      }
      case 'Backspace':
        actions.up?.();
        break;
      case 'Enter':
      case ' ':
        actions.activate(item, event);
        break;
      default: {
        if (event.key.length !== 1) return;
        const now = Date.now();
        typed = now - typedAt > typeAheadMs ? event.key.toLowerCase() : typed + event.key.toLowerCase();
        typedAt = now;
        // A repeated single letter moves on to the next match; a longer prefix may stay.
        const from = typed.length === 1 ? at + 1 : at;
        const order = [...all.slice(from), ...all.slice(0, from)];
        go(order.find((candidate) => itemName(candidate).startsWith(typed)));
      }
    }
    event.preventDefault();
  });
}
