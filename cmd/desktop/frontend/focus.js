// Focus as a rule of the page. A list that is drawn again keeps the keyboard focus on the same
// item (found again by its focus key), or on its neighbour when the item is gone. Every modal
// dialog, whoever opens it, focuses its first useful control, keeps Tab inside itself, and on
// every way out gives the focus back to the control that opened it, or to the next sensible one
// when that control is gone, hidden or disabled.

// An element's identity across redraws: its data-focus-key, else its id.
export function focusKey(element) {
  return element?.dataset?.focusKey || element?.id || '';
}

function keyed(container, key) {
  if (!key) return null;
  for (const element of container.querySelectorAll('[data-focus-key], [id]')) {
    if (focusKey(element) === key) return element;
  }
  return null;
}

// Whether the element can take the focus now: in the page, shown, enabled and not made inert by
// an open modal dialog.
export function focusable(element) {
  if (!element || !element.isConnected || element.disabled) return false;
  if (element.closest('[inert], [hidden]')) return false;
  if (typeof element.checkVisibility === 'function' && !element.checkVisibility()) return false;
  const top = topDialog();
  if (top && !top.contains(element)) return false;
  return element.matches('a[href], button, input, select, textarea, summary, [tabindex]');
}

// The open dialogs, oldest first (every dialog of the page opens modal). The topmost one makes
// the rest of the page inert; one opened in this very task is not in the list yet, and is the
// newest.
const openDialogs = [];

function topDialog() {
  const open = [...document.querySelectorAll('dialog[open]')];
  const fresh = open.filter((dialog) => !openDialogs.includes(dialog));
  if (fresh.length > 0) return fresh[fresh.length - 1];
  return openDialogs.filter((dialog) => dialog.open).pop() ?? null;
}

const tabbableSelector = 'a[href], button, input, select, textarea, summary, [tabindex]:not([tabindex="-1"])';

export function tabbables(container) {
  return [...container.querySelectorAll(tabbableSelector)].filter((element) => {
    if (element.tabIndex < 0 || !focusable(element)) return false;
    // Of a group of radio buttons only the checked one (or the first) is a Tab stop.
    if (element.type === 'radio' && element.name && !element.checked) {
      const group = container.querySelectorAll(`input[type="radio"][name="${CSS.escape(element.name)}"]`);
      return ![...group].some((radio) => radio.checked) && group[0] === element;
    }
    return true;
  });
}

// Draws `container` again with `redraw` and, when the focus was inside it, puts the focus back on
// the item with the same focus key; failing that on `fallback(index)` (given the old position
// among the container's focusable items) or on the item now at that position.
export function redrawKeepingFocus(container, redraw, fallback) {
  const active = document.activeElement;
  const inside = active !== null && active !== container && container.contains(active);
  const key = inside ? focusKey(active) : '';
  const items = inside ? focusItems(container) : [];
  const index = items.indexOf(active);
  redraw();
  if (!inside) return;
  if (focusable(active)) {
    if (document.activeElement !== active) active.focus();
    return;
  }
  const again = keyed(container, key);
  if (focusable(again)) {
    again.focus();
    return;
  }
  const chosen = fallback?.(index);
  if (focusable(chosen)) {
    chosen.focus();
    return;
  }
  const now = focusItems(container);
  if (now.length > 0) now[Math.min(Math.max(index, 0), now.length - 1)].focus();
}

function focusItems(container) {
  return [...container.querySelectorAll('[data-focus-key], button, input, select, textarea, [tabindex]')]
    .filter((element) => element.isConnected && !element.disabled && !element.closest('[hidden]'));
}

// Dialogs. The opener of each open dialog, and the last few focused elements, from which the
// opener is known once the dialog took the focus.
const openers = new WeakMap();
const recent = [];

function remember(element) {
  if (!(element instanceof Element) || element === document.body) return;
  const at = recent.indexOf(element);
  if (at >= 0) recent.splice(at, 1);
  recent.push(element);
  if (recent.length > 8) recent.shift();
}

// A dialog's first useful control: an element marked autofocus, else the first control that is
// not a dismiss button (a close button in the dialog's head), else its first control.
export function firstUsefulControl(dialog) {
  const marked = [...dialog.querySelectorAll('[autofocus], [data-initial-focus]')].find(focusable);
  if (marked) return marked;
  const controls = tabbables(dialog);
  return controls.find((element) => !element.closest('.dialog-head')) ?? controls[0] ?? null;
}

// A dialog that opened with every control disabled (it was loading) gets its first useful control
// focused once it is usable, unless the focus is on a usable form control inside it already (a
// scroll region that took the focus meanwhile gives it up).
export function settleDialogFocus(dialog) {
  if (!dialog.open) return;
  const active = document.activeElement;
  const control = active?.matches('input, textarea, select, button');
  if (control && dialog.contains(active) && focusable(active)) return;
  firstUsefulControl(dialog)?.focus();
}

function dialogOpened(dialog) {
  openDialogs.push(dialog);
  const opener = [...recent].reverse().find((element) => !dialog.contains(element) && element.isConnected);
  openers.set(dialog, { element: opener ?? null, key: focusKey(opener) });
  // The code that opened the dialog may have chosen the focus already; the browser's own choice
  // (the first control, usually the close button) is replaced by the first useful one.
  const active = document.activeElement;
  const chosen = active && dialog.contains(active) && active !== dialog && !active.closest('.dialog-head');
  if (!chosen) firstUsefulControl(dialog)?.focus();
}

// The control that gets the focus back: the opener, or the control drawn again in its place, or
// the dialog's named fallback (data-return-focus: ids in order of preference), or the prompt.
function returnTarget(dialog) {
  const { element, key } = openers.get(dialog) ?? {};
  if (focusable(element)) return element;
  const again = key ? keyed(document, key) : null;
  if (focusable(again)) return again;
  const ids = (dialog.dataset.returnFocus ?? '').split(/\s+/).filter(Boolean);
  for (const id of [...ids, 'prompt']) {
    const candidate = document.getElementById(id);
    if (focusable(candidate)) return candidate;
  }
  return tabbables(document.getElementById('app') ?? document.body)[0] ?? null;
}

function dialogClosed(dialog) {
  const at = openDialogs.indexOf(dialog);
  if (at >= 0) openDialogs.splice(at, 1);
  const active = document.activeElement;
  // Only a focus left nowhere (or in the closed dialog) is moved; a focus that the closing code
  // put somewhere on purpose stays.
  if (active && active !== document.body && !dialog.contains(active)) {
    openers.delete(dialog);
    return;
  }
  returnTarget(dialog)?.focus();
  openers.delete(dialog);
}

function trapTab(event) {
  if (event.key !== 'Tab' || event.defaultPrevented) return;
  const dialog = event.currentTarget;
  const controls = tabbables(dialog);
  if (controls.length === 0) {
    event.preventDefault();
    return;
  }
  const first = controls[0];
  const last = controls[controls.length - 1];
  const active = document.activeElement;
  if (event.shiftKey && (active === first || !dialog.contains(active) || active === dialog)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !dialog.contains(active))) {
    event.preventDefault();
    first.focus();
  }
}

// Escape in a search field would first empty the field; in a dialog it asks to close the dialog
// at once, through the dialog's own cancel handling.
function escapeFromSearchField(event) {
  if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return;
  const field = event.target;
  if (!(field instanceof HTMLInputElement) || field.type !== 'search') return;
  const dialog = event.currentTarget;
  event.preventDefault();
  event.stopPropagation();
  const cancel = new Event('cancel', { cancelable: true });
  if (dialog.dispatchEvent(cancel) && dialog.open) dialog.close();
}

function watchDialog(dialog, observer) {
  if (dialog.dataset.focusRules !== undefined) return;
  dialog.dataset.focusRules = '';
  dialog.addEventListener('keydown', trapTab);
  dialog.addEventListener('keydown', escapeFromSearchField);
  observer.observe(dialog, { attributes: true, attributeFilter: ['open'], attributeOldValue: true });
  if (dialog.open) dialogOpened(dialog);
}

// A scroll region (role region: a preview, a diff, the thread) is a Tab stop, so that it can be
// scrolled from the keyboard.
function reachRegions(root) {
  const regions = root.matches?.('[role="region"]') ? [root] : [];
  for (const region of [...regions, ...root.querySelectorAll('[role="region"]')]) {
    if (!region.hasAttribute('tabindex')) region.tabIndex = 0;
  }
}

// Installs the focus rules for every dialog and scroll region of the page, including those added
// later.
export function installFocusRules() {
  reachRegions(document.body);
  document.addEventListener('focusin', (event) => remember(event.target), true);
  remember(document.activeElement);
  const opens = new MutationObserver((records) => {
    for (const record of records) {
      const dialog = record.target;
      const wasOpen = record.oldValue !== null;
      if (dialog.open && !wasOpen) dialogOpened(dialog);
      else if (!dialog.open && wasOpen) dialogClosed(dialog);
    }
  });
  for (const dialog of document.querySelectorAll('dialog')) watchDialog(dialog, opens);
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (!(node instanceof Element)) continue;
        reachRegions(node);
        const found = node.matches('dialog') ? [node] : [...node.querySelectorAll('dialog')];
        for (const dialog of found) watchDialog(dialog, opens);
      }
    }
  }).observe(document.body, { childList: true, subtree: true });
}
