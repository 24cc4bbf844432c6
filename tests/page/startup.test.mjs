// Start-up of the workspace page against the real browser shell: with a project folder, with a
// folder that cannot be opened, and without the bridge.

import assert from 'node:assert/strict';
import path from 'node:path';
import { rm } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makeTree, shellPathOf, tempDir, withWorkspace } from './harness.mjs';

const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((node) => node.textContent));

describe('workspace start-up', () => {
  let browser;
  let scratch;
  before(async () => {
    browser = await launchBrowser();
    scratch = await tempDir('startup');
  });
  after(async () => {
    await browser?.close();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test('opens the -project folder, lists its root and becomes ready', async () => {
    const project = path.join(scratch, 'shop site');
    await makeTree(project, {
      'src/main.py': 'print("hi")\n',
      'src/lib/util.py': 'x = 1\n',
      'README.md': '# Shop\n',
      'b.txt': 'b\n',
      'A.txt': 'a\n',
      '.git/HEAD': 'ref: refs/heads/main\n',
    });
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      assert.equal(await page.textContent('#folder-name'), 'shop site');
      assert.equal(await page.getAttribute('#choose', 'title'), shellPathOf(project));

      const files = page.locator('#files .file');
      assert.deepEqual(await texts(files), ['›src', '·A.txt', '·b.txt', '·README.md']);
      assert.equal(await page.getAttribute('#files .file >> nth=0', 'title'), 'src');
      assert.deepEqual(await texts(page.locator('#breadcrumbs button')), ['Root']);

      for (const shown of ['#filter', '#breadcrumbs', '#project-actions', '#open-workbench-notes', '#saved-sessions',
        '#repo-guidance', '#ask-verify-profile']) {
        assert.ok(await page.isVisible(shown), `${shown} is shown with a folder`);
      }
      for (const hidden of ['#explorer-empty', '#new-file-fields', '#toggle-sync', '#open-sync-files', '#stop', '#preview']) {
        assert.ok(await page.isHidden(hidden), `${hidden} is hidden`);
      }
      for (const enabled of ['#reload', '#choose', '#search-project', '#undo']) {
        assert.ok(await page.isEnabled(enabled), `${enabled} is enabled once ready`);
      }
      assert.equal(await page.textContent('#connection-text'), 'Connect Studio');
      assert.equal(await page.textContent('#status'), '', 'a clean start-up leaves the status line empty');
      assert.equal(await page.textContent('#count'), '0 / 8');
      assert.equal(await page.textContent('#scope'), '0 files');

      // Directories open on click; the breadcrumbs lead back up.
      await files.filter({ hasText: 'src' }).click();
      await page.locator('#breadcrumbs button', { hasText: 'src' }).waitFor();
      assert.deepEqual(await texts(files), ['›lib', '·main.py']);
      await files.filter({ hasText: 'lib' }).click();
      await page.locator('#breadcrumbs button', { hasText: 'lib' }).waitFor();
      assert.deepEqual(await texts(page.locator('#breadcrumbs button')), ['Root', 'src', 'lib']);
      assert.equal(await page.textContent('#breadcrumbs'), 'Root/src/lib');
      assert.deepEqual(await texts(files), ['·util.py']);
      assert.equal(await page.getAttribute('#files .file >> nth=0', 'title'), 'src/lib/util.py');

      await page.locator('#breadcrumbs button', { hasText: 'Root' }).click();
      await page.locator('#files .file', { hasText: 'README.md' }).waitFor();
      assert.deepEqual(await texts(page.locator('#breadcrumbs button')), ['Root']);

      // The filter narrows the listing by name.
      await page.fill('#filter', 'TXT');
      assert.deepEqual(await texts(files), ['·A.txt', '·b.txt']);
      await page.fill('#filter', 'nothing-like-this');
      assert.equal(await files.count(), 0);
      assert.equal(await page.textContent('#files .side-note'), 'No matching files.');

      assert.deepEqual(problems, []);
    });
  });

  test('a -project folder that cannot be opened becomes the start-up note', async () => {
    const missing = path.join(scratch, 'no such folder');
    await withWorkspace(browser, { project: missing }, async ({ page, problems }) => {
      const note = `Could not open the folder given with -project (open ${shellPathOf(missing)}: no such file or directory).`;
      assert.equal((await page.evaluate(() => window.tavix.desktop.State())).note, note);
      assert.deepEqual(await page.locator('#status').evaluate((line) => ({
        text: line.textContent, error: line.classList.contains('error'),
      })), { text: `${note}\nCheck the path, or choose Open folder at the top left to open another folder.`, error: true });

      assert.equal(await page.textContent('#folder-name'), 'Open folder');
      assert.ok(await page.isVisible('#explorer-empty'));
      for (const hidden of ['#filter', '#breadcrumbs', '#project-actions', '#open-workbench-notes', '#saved-sessions']) {
        assert.ok(await page.isHidden(hidden), `${hidden} is hidden without a folder`);
      }
      assert.ok(await page.isDisabled('#reload'));
      assert.equal(await page.getAttribute('#app', 'aria-busy'), 'false', 'start-up still finishes');
      assert.ok(await page.isEnabled('#choose'), 'another folder can be opened');
      assert.deepEqual(problems, []);
    });
  });

  test('without a folder picker, Open folder takes a typed path by the rules of -project', async () => {
    const project = path.join(scratch, 'typed');
    await makeTree(project, { 'main.go': 'package main\n' });
    const headless = { DISPLAY: undefined, WAYLAND_DISPLAY: undefined };
    await withWorkspace(browser, { env: headless }, async ({ page, problems }) => {
      await page.focus('#choose');
      await page.keyboard.press('Enter');
      await page.locator('#folder-dialog[open]').waitFor();
      assert.equal(await page.evaluate(() => document.activeElement.id), 'folder-path');
      assert.equal(await page.textContent('#status'), '', 'no error: the path is typed instead');

      await page.keyboard.press('Enter');
      assert.equal(await page.textContent('#folder-status'), 'Enter the full path of a folder.');
      assert.equal(await page.getAttribute('#folder-path', 'aria-invalid'), 'true');
      await page.fill('#folder-path', shellPathOf(path.join(scratch, 'missing')));
      assert.equal(await page.textContent('#folder-status'), '', 'typing clears the error');
      await page.keyboard.press('Enter');
      await page.locator('#folder-status.error').waitFor();
      assert.match(await page.textContent('#folder-status'), /no such file or directory/);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'folder-path');

      await page.fill('#folder-path', ` ${shellPathOf(project)} `);
      await page.keyboard.press('Enter');
      await page.locator('#folder-dialog:not([open])').waitFor({ state: 'attached' });
      await page.locator('#files .file[title="main.go"]').waitFor();
      assert.equal(await page.textContent('#folder-name'), 'typed');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'choose', 'the focus goes back to Open folder');
      assert.deepEqual(problems, []);
    });
  });

  test('without the bridge the page shows only the start-up error and stays inert', async () => {
    const project = path.join(scratch, 'inert');
    await makeTree(project, { 'main.go': 'package main\n' });
    await withWorkspace(browser, { project, withoutBridge: true }, async ({ page, problems }) => {
      await page.locator('#status.error').waitFor();
      assert.equal(await page.textContent('#status'), 'Open this workspace in Tavix Studio for Windows.');
      assert.equal(await page.evaluate(() => typeof window.tavix), 'undefined');

      assert.ok(await page.isDisabled('#connection'));
      assert.ok(await page.isDisabled('#send'));
      assert.ok(await page.isHidden('#open-workbench-notes'));
      assert.ok(await page.isHidden('#saved-sessions'));
      assert.equal(await page.textContent('#folder-name'), 'Open folder');
      assert.equal(await page.locator('#files > *').count(), 0);

      // The page does nothing when used: a template leaves the prompt alone.
      await page.click('#templates button[data-mode="plan"]');
      assert.equal(await page.inputValue('#prompt'), '');
      assert.equal(await page.textContent('#status'), 'Open this workspace in Tavix Studio for Windows.');
      assert.deepEqual(problems, []);
    });
  });
});
