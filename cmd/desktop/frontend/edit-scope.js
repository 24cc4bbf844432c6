// The edit-scope dialog: which selections an edit may change, and which go with it as reference
// only.

import { $, report } from './state.js';

function roleText(checked) {
  return checked ? 'Editable' : 'Reference';
}

// Resolves to { files, readOnlyFiles } when the user continues, or null for any other close.
export function chooseEditScope(selections, includesNewFile) {
  const dialog = $('edit-scope-dialog');
  const rows = selections.map((selection) => {
    const row = document.createElement('li');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = true;
    box.value = selection;
    box.setAttribute('aria-label', `Allow changes to ${selection}`);
    const path = document.createElement('span');
    path.className = 'scope-path';
    path.textContent = selection;
    const role = document.createElement('span');
    role.className = 'scope-role editable';
    role.textContent = roleText(true);
    box.addEventListener('change', () => {
      role.textContent = roleText(box.checked);
      role.classList.toggle('editable', box.checked);
      update();
    });
    const label = document.createElement('label');
    label.className = 'check scope-path';
    label.append(box, path);
    row.append(label, role);
    return { row, box };
  });

  function update() {
    const editable = rows.filter(({ box }) => box.checked).length;
    report(`${editable} editable · ${rows.length - editable} reference only`, false, 'edit-scope-status');
    $('edit-scope-continue').disabled = editable === 0 && !includesNewFile;
  }

  $('edit-scope-files').replaceChildren(...rows.map(({ row }) => row));
  update();
  dialog.returnValue = '';
  dialog.showModal();
  rows[0]?.box.focus();
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      if (dialog.returnValue !== 'continue') {
        resolve(null);
        return;
      }
      resolve({
        files: rows.filter(({ box }) => box.checked).map(({ box }) => box.value),
        readOnlyFiles: rows.filter(({ box }) => !box.checked).map(({ box }) => box.value),
      });
    }, { once: true });
  });
}

export function wireEditScope() {
  const dialog = $('edit-scope-dialog');
  $('edit-scope-continue').addEventListener('click', () => dialog.close('continue'));
  $('edit-scope-cancel').addEventListener('click', () => dialog.close());
}
