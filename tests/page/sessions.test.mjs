// The saved sessions and workbench notes dialogs against the real browser shell: sessions saved,
// replaced, resumed and deleted in the shell's own configuration folder, and notes pinned, drafted
// by the stand-in Studio server, stopped and compacted.

import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makeTree, tempDir, waitUntilSettled, withWorkspace } from './harness.mjs';
import { connectAndReload, defaultServer, needsKeyring, startStudio, writeSession } from './studio.mjs';

const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((node) => node.textContent));

async function statusOf(page, id) {
  return page.locator(`#${id}`).evaluate((line) => ({ text: line.textContent, error: line.classList.contains('error') }));
}

async function openSessions(page) {
  await page.click('#saved-sessions');
  await page.locator('#sessions-dialog[open]').waitFor();
  await waitUntilSessionsIdle(page);
}

async function waitUntilSessionsIdle(page) {
  await page.waitForFunction(() => !document.getElementById('sessions-close').disabled);
}

async function pinNotes(page, text) {
  await page.click('#open-workbench-notes');
  await page.fill('#workbench-notes', text);
  await page.click('#save-workbench-notes');
  await page.locator('#workbench-notes-dialog:not([open])').waitFor({ state: 'attached' });
}

describe('saved sessions and workbench notes', () => {
  let browser;
  let scratch;
  before(async () => {
    browser = await launchBrowser();
    scratch = await tempDir('sessions');
  });
  after(async () => {
    await browser?.close();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test('sessions are saved, replaced on confirmation, resumed and deleted', async () => {
    const project = path.join(scratch, 'saving');
    await makeTree(project, { 'app.py': 'print(1)\n', 'lib/util.py': 'x = 1\n' });
    await withWorkspace(browser, { project }, async ({ page, problems, shell }) => {
      const confirmations = [];
      page.on('dialog', (dialog) => {
        confirmations.push(dialog.message());
        dialog.accept().catch(() => {});
      });

      await openSessions(page);
      assert.ok(await page.isVisible('#no-saved-sessions'));
      assert.ok(await page.isDisabled('#save-session'), 'nothing to save without notes or messages');
      await page.click('#sessions-close');

      await pinNotes(page, '  keep the CLI stable  ');
      assert.deepEqual(await statusOf(page, 'status'), { text: 'Workbench notes pinned.', error: false });
      assert.equal(await page.textContent('#open-workbench-notes'), 'Workbench notes · pinned');

      await openSessions(page);
      // Once the list has loaded, the name field has the focus (the dialog opened while all was off).
      assert.equal(await page.evaluate(() => document.activeElement.id), 'session-name');
      // Saving without a name says so next to the field, until a name is typed.
      await page.keyboard.press('Enter');
      assert.deepEqual(await statusOf(page, 'session-status'), { text: 'Enter a name for this session.', error: true });
      assert.equal(await page.getAttribute('#session-name', 'aria-invalid'), 'true');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'session-name');
      await page.keyboard.type('  Plan A ');
      assert.deepEqual(await statusOf(page, 'session-status'), { text: '', error: false });
      assert.equal(await page.getAttribute('#session-name', 'aria-invalid'), null);
      await page.click('#save-session');
      await page.locator('#session-list li').first().waitFor();
      await waitUntilSessionsIdle(page);
      assert.deepEqual(await texts(page.locator('#session-list .session-name')), ['Plan A']);
      assert.match(await page.getAttribute('#session-list time', 'datetime'), /^\d{4}-\d\d-\d\dT/);
      assert.deepEqual(await statusOf(page, 'session-status'), { text: 'Saved Plan A on this device.', error: false });
      assert.ok(await page.isHidden('#no-saved-sessions'));
      assert.equal(await page.inputValue('#session-name'), '');

      // The same name in other letters replaces the save, after asking.
      await page.fill('#session-name', 'plan a');
      await page.click('#save-session');
      await page.locator('#session-list .session-name:text-is("plan a")').waitFor();
      assert.deepEqual(confirmations, ['Replace the saved session “plan a”?']);

      // A refused name is reported in the dialog, which stays open.
      await page.fill('#session-name', 'bidi \u202e name');
      await page.click('#save-session');
      await page.locator('#session-status.error').waitFor();
      assert.equal(await page.textContent('#session-status'), 'enter a session name between 1 and 80 characters');

      await page.click('#session-list button:text-is("Delete")');
      await page.locator('#no-saved-sessions:not([hidden])').waitFor();
      assert.equal(confirmations.at(-1), 'Delete the saved session “plan a” from this device?');
      assert.deepEqual(problems, []);
    });
  });

  test('resuming replaces the conversation and counts unavailable selections', async () => {
    const project = path.join(scratch, 'resuming');
    await makeTree(project, { 'app.py': 'print(1)\n', 'lib/util.py': 'x = 1\n' });
    await withWorkspace(browser, { project }, async ({ page, problems, shell }) => {
      await writeSession(shell.config, project, defaultServer, {
        name: 'Yesterday',
        notes: 'use the util module',
        history: [{ role: 'user', content: 'How is x set?' },
          { role: 'assistant', content: 'Like this:\n```py\nx = 1\n```' }],
        paths: ['app.py', 'gone.py', 'lib/util.py:1-1', 'APP.py'],
      });
      const confirmations = [];
      page.on('dialog', (dialog) => {
        confirmations.push(dialog.message());
        dialog.accept().catch(() => {});
      });
      await page.fill('#prompt', 'half-typed question');
      await page.selectOption('#mode', 'edit');
      await page.fill('#new-files', 'new.py');

      await openSessions(page);
      await page.click('#session-list button:text-is("Resume")');
      await page.locator('#sessions-dialog:not([open])').waitFor({ state: 'attached' });
      await waitUntilSettled(page);
      assert.deepEqual(confirmations, ['Replace the current conversation with this saved session?']);
      assert.deepEqual(await statusOf(page, 'status'),
        { text: 'Resumed Yesterday. Unavailable selections skipped (2).', error: false });
      assert.deepEqual(await texts(page.locator('#messages .message-header')), ['You', 'Tavix']);
      assert.equal(await page.textContent('#messages .assistant pre'), 'x = 1');
      assert.ok(await page.isHidden('#welcome'));
      assert.deepEqual(await texts(page.locator('#selection .selection-row > button:first-child')),
        ['app.py', 'lib/util.py:1-1']);
      assert.equal(await page.inputValue('#mode'), 'ask');
      assert.equal(await page.inputValue('#prompt'), '');
      assert.equal(await page.inputValue('#new-files'), '');
      assert.equal(await page.textContent('#open-workbench-notes'), 'Workbench notes · pinned');
      await page.click('#open-workbench-notes');
      assert.equal(await page.inputValue('#workbench-notes'), 'use the util module');
      assert.equal(await page.textContent('#workbench-notes-size'), '19 / 2,048 bytes');
      // The draft needs a model route, which needs a connection.
      assert.ok(await page.isDisabled('#draft-workbench-notes'));
      assert.ok(await page.isHidden('#compact-workbench'));
      await page.fill('#workbench-notes', 'é'.repeat(1025));
      assert.equal(await page.textContent('#workbench-notes-size'), '2,050 / 2,048 bytes');
      assert.ok(await page.isDisabled('#save-workbench-notes'));
      assert.deepEqual(problems, []);
    });
  });

  test('notes are drafted by the model, stopped, and compacted with a checkpoint', { skip: needsKeyring }, async () => {
    const project = path.join(scratch, 'drafting');
    await makeTree(project, { 'app.py': 'print(1)\n' });
    const studio = await startStudio();
    try {
      await withWorkspace(browser, { project }, async ({ page, problems, shell }) => {
        await writeSession(shell.config, project, studio.origin, {
          name: 'Long talk',
          history: [{ role: 'user', content: 'What does app.py print?' }, { role: 'assistant', content: '1' }],
          paths: ['app.py'],
        });
        page.on('dialog', (dialog) => dialog.accept().catch(() => {}));
        await connectAndReload(page, shell, studio);

        await openSessions(page);
        await page.click('#session-list button:text-is("Resume")');
        await page.locator('#messages .message').first().waitFor();

        // A draft held open by the server is stopped once.
        await studio.send({ method: 'POST', path: '/api/complete', replies: [{ events: [{ delta: 'partial' }, { done: true }], hold: true }] });
        await page.fill('#prompt', 'keep me');
        await page.click('#open-workbench-notes');
        await page.click('#draft-workbench-notes');
        await page.locator('#draft-workbench-notes:text-is("Stop draft")').waitFor();
        assert.equal(await page.textContent('#workbench-notes-status'), 'Drafting notes…');
        assert.ok(await page.isDisabled('#workbench-notes'));
        await page.keyboard.press('Escape');
        assert.ok(await page.isVisible('#workbench-notes-dialog'), 'Escape does not close a running draft');
        await page.click('#draft-workbench-notes');
        await page.locator('#workbench-notes-status:text-is("Draft stopped.")').waitFor();
        assert.deepEqual(await statusOf(page, 'workbench-notes-status'), { text: 'Draft stopped.', error: false });
        assert.ok(await page.isHidden('#compact-workbench'));
        await studio.send({ release: true });

        await studio.send({ method: 'POST', path: '/api/complete', replies: [{ events: [{ delta: 'app.py prints 1.' }, { done: true }] }] });
        await page.click('#draft-workbench-notes');
        await page.locator('#compact-workbench:not([hidden])').waitFor();
        assert.equal(await page.inputValue('#workbench-notes'), 'app.py prints 1.');
        assert.equal(await page.textContent('#workbench-notes-status'),
          'Review the draft. Save and compact keeps a local copy of the original transcript.');

        await page.click('#compact-workbench');
        await page.locator('#workbench-notes-dialog:not([open])').waitFor({ state: 'attached' });
        const status = await page.textContent('#status');
        assert.match(status, /^Pinned the notes\. Find “Before compaction \d{4}-\d\d-\d\d \d\d-\d\d-\d\d [0-9a-f]{16}” in Saved sessions\.$/);
        assert.equal(await page.locator('#messages .message').count(), 0);
        assert.equal(await page.inputValue('#prompt'), 'keep me');
        await openSessions(page);
        const names = await texts(page.locator('#session-list .session-name'));
        assert.equal(names.length, 2);
        assert.ok(status.includes(names.find((name) => name.startsWith('Before compaction '))));
        assert.deepEqual(problems, []);
      });
    } finally {
      await studio.stop();
    }
  });
});
