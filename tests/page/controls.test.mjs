// The control rules that hold without a Studio connection: the send button, the Edit-mode file
// fields, the local review of moves and removals, and the welcome templates.

import assert from 'node:assert/strict';
import path from 'node:path';
import { rm } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makeTree, tempDir, withWorkspace } from './harness.mjs';

async function sendState(page) {
  return page.locator('#send').evaluate((send) => ({
    disabled: send.disabled,
    text: send.textContent,
    label: send.getAttribute('aria-label'),
    promptRequired: document.getElementById('prompt').required,
  }));
}

const arrow = { text: '↑', label: 'Send prompt' };
const review = { text: 'Review changes', label: 'Review changes' };

async function openOperations(page) {
  for (const field of ['move-files', 'remove-files']) {
    await page.locator(`details:has(#${field}) > summary`).click();
  }
}

describe('workspace control rules', () => {
  let browser;
  let scratch;
  let project;
  before(async () => {
    browser = await launchBrowser();
    scratch = await tempDir('controls');
    project = path.join(scratch, 'repo');
    await makeTree(project, { 'app.py': 'print(1)\n', 'lib/util.py': 'x = 1\n' });
  });
  after(async () => {
    await browser?.close();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test('without a folder, Edit mode offers no file operations and send needs a model route', async () => {
    await withWorkspace(browser, {}, async ({ page, problems }) => {
      assert.equal(await page.textContent('#folder-name'), 'Open folder');
      assert.ok(await page.isDisabled('#model'));
      assert.deepEqual(await page.locator('#model option').allTextContents(), ['Connect to load models']);

      for (const mode of ['ask', 'plan', 'edit']) {
        await page.selectOption('#mode', mode);
        await page.fill('#prompt', 'Explain the entry point');
        assert.deepEqual(await sendState(page), { disabled: true, ...arrow, promptRequired: true }, mode);
        assert.ok(await page.isHidden('#new-file-fields'), `${mode}: no file operations without a folder`);
        assert.ok(await page.isHidden('#ask-verify-profile'), `${mode}: no test suite without a folder`);
        assert.ok(await page.isHidden('#repo-guidance'), `${mode}: no repository instructions without a folder`);
      }
      assert.deepEqual(problems, []);
    });
  });

  test('with a folder, moves and removals alone make a local review', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      assert.ok(await page.isVisible('#ask-verify-profile'));
      assert.ok(await page.isHidden('#new-file-fields'));
      assert.deepEqual(await sendState(page), { disabled: true, ...arrow, promptRequired: true });

      await page.selectOption('#mode', 'edit');
      assert.ok(await page.isVisible('#new-file-fields'));
      assert.ok(await page.isHidden('#ask-verify-profile'), 'Edit mode has no test suite');
      await openOperations(page);

      const cases = [
        { name: 'a move with an empty prompt', move: 'app.py:main.py', expect: { disabled: false, ...review, promptRequired: false } },
        { name: 'a removal with a blank prompt', remove: 'lib/util.py', prompt: '  \n ', expect: { disabled: false, ...review, promptRequired: false } },
        { name: 'blank operation lines', move: '  \n\n', remove: ' ', expect: { disabled: true, ...arrow, promptRequired: true } },
        { name: 'an operation and a prompt', move: 'app.py:main.py', prompt: 'Also rename the call', expect: { disabled: true, ...arrow, promptRequired: false } },
        { name: 'an operation and a new file', remove: 'app.py', create: 'cli.py', expect: { disabled: true, ...arrow, promptRequired: true } },
        { name: 'an operation in Ask mode', mode: 'ask', move: 'app.py:main.py', expect: { disabled: true, ...arrow, promptRequired: true } },
      ];
      for (const c of cases) {
        await page.selectOption('#mode', 'edit');
        await page.fill('#new-files', c.create ?? '');
        await page.fill('#move-files', c.move ?? '');
        await page.fill('#remove-files', c.remove ?? '');
        await page.fill('#prompt', c.prompt ?? '');
        // The fields keep their text while hidden; changing the mode alone must re-run the rules.
        if (c.mode) await page.selectOption('#mode', c.mode);
        assert.deepEqual(await sendState(page), c.expect, c.name);
      }
      assert.deepEqual(problems, []);
    });
  });

  test('the welcome templates set the mode and fill the prompt', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      const templates = [
        { mode: 'ask', label: 'Understand code ↗', text: 'Explain how this code works and identify its assumptions.' },
        { mode: 'plan', label: 'Plan a change ↗', text: 'Plan a change to ' },
        { mode: 'edit', label: 'Propose an edit ↗', text: 'Propose a small edit to ' },
      ];
      await page.selectOption('#mode', 'plan');
      for (const { mode, label, text } of templates) {
        const button = page.locator(`#templates button[data-mode="${mode}"]`);
        assert.equal((await button.textContent()).replace(/\s+/g, ' ').trim(), label);
        await button.click();
        assert.equal(await page.inputValue('#mode'), mode);
        assert.equal(await page.inputValue('#prompt'), text);
        assert.ok(await page.locator('#prompt').evaluate((prompt) => document.activeElement === prompt));
        assert.equal(await page.isVisible('#new-file-fields'), mode === 'edit', `${mode}: file operations`);
        assert.ok(await page.isDisabled('#send'), 'no model routes');
      }
      assert.deepEqual(problems, []);
    });
  });
});
