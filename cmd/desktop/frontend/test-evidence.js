// The local test result of a question, shown before it may go to the model with the question.

import { $, report, state } from './state.js';

// Asks whether the test result goes with the prompt; resolves true only for "Send with test
// output". destination names where the prompt goes ('' for the Studio server itself), and
// instructions whether repository instructions go with it.
export function confirmTestEvidence(evidence, destination, instructions) {
  const dialog = $('test-evidence-dialog');
  report(`${evidence.profile} · Exit ${evidence.exitCode}`, false, 'test-evidence-status');
  $('test-evidence-output').textContent = evidence.output || '(No test output)';
  const context = ['the prompt', 'selected files', 'recent workbench messages'];
  if (state.notes !== '') context.push('pinned workbench notes');
  if (instructions) context.push('scoped repository instructions');
  $('test-evidence-question').textContent =
    `Send ${context.join(', ')}, and this excerpt through ${destination || 'Tavix Studio'}?`;

  return new Promise((resolve) => {
    const send = $('test-evidence-send');
    const cancel = $('test-evidence-cancel');
    let sent = false;
    const onSend = () => { sent = true; dialog.close(); };
    const onCancel = () => dialog.close();
    dialog.addEventListener('close', () => {
      send.removeEventListener('click', onSend);
      cancel.removeEventListener('click', onCancel);
      resolve(sent);
    }, { once: true });
    send.addEventListener('click', onSend);
    cancel.addEventListener('click', onCancel);
    dialog.showModal();
    cancel.focus();
  });
}
