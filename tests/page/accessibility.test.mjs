// The page checked by an accessibility engine (axe-core) in its main views: the workspace with a
// folder open, the search dialog with its hits, the context finder's ranges, the review dialog and
// the Git review dialog with a patch, then every dialog and state at three window sizes (with
// screenshots kept in the build folder). A violation of serious or critical impact fails the
// test; so does a page icon that does not load.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { buildDir, launchBrowser, makeTree, tempDir, waitUntilSettled, withWorkspace } from './harness.mjs';
import { connectPage, startStudio, streamed } from './studio-double.mjs';

// Screenshots of every state at the three window sizes people use, kept for a look afterwards.
const shotsDir = path.join(buildDir, 'page-screenshots');
const sizes = [{ width: 1024, height: 640 }, { width: 1440, height: 900 }, { width: 1920, height: 1080 }];

const require = createRequire(import.meta.url);
const axeSource = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');

function lines(from, to, prefix = 'line ') {
  let out = '';
  for (let i = from; i <= to; i += 1) out += `${prefix}${i}\n`;
  return out;
}

// Runs axe-core over the whole document as it is now and returns the violations of serious or
// critical impact, each with the elements it names. The engine is evaluated through the test
// driver, not as a page script, so the page's content-security policy stays as it is.
async function seriousViolations(page) {
  if (!await page.evaluate(() => typeof window.axe === 'object')) await page.evaluate(axeSource);
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((violation) => ({
      id: violation.id,
      impact: violation.impact,
      help: violation.help,
      nodes: violation.nodes.map((node) => `${node.target.join(' ')}: ${node.failureSummary}`),
    }));
  });
  return violations.filter((violation) => violation.impact === 'serious' || violation.impact === 'critical');
}

async function assertAccessible(page, view) {
  const found = await seriousViolations(page);
  assert.deepEqual(found, [], `${view}:\n${JSON.stringify(found, null, 2)}`);
}

describe('accessibility of the main views', () => {
  let browser;
  let scratch;
  let project;
  before(async () => {
    browser = await launchBrowser();
    scratch = await tempDir('a11y');
    project = path.join(scratch, 'shop');
    await makeTree(project, {
      'src/app.go': lines(1, 40),
      'src/util/strings.go': 'package util\n\nfunc Trim(s string) string { return s }\n',
      'README.md': '# Shop\nThe widget store.\n',
      'old.txt': 'bye\n',
      'server.log': lines(1, 3000, 'request '),
    });
    // A Git working tree with one uncommitted change, for the Git review dialog.
    const git = (...args) => execFileSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@example.com', ...args],
      { cwd: project, stdio: 'ignore' });
    git('init', '-q', '.');
    git('add', '-A');
    git('commit', '-qm', 'start');
    await writeFile(path.join(project, 'README.md'), '# Shop\nThe widget store, open late.\n');
  });
  after(async () => {
    await browser?.close();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test('the workspace, the search and context dialogs, the review dialog and the Git review dialog', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.setViewportSize({ width: 1024, height: 640 });
      // The main view with a selection, its preview, a large file's mark and an opened folder.
      await page.click('#files .file[title="README.md"]');
      await page.locator('#preview-path:text("README.md")').waitFor();
      await page.focus('#files .file[title="src"]');
      await page.keyboard.press('ArrowRight');
      await page.locator('#files .file[title="src/app.go"]').waitFor();
      await assertAccessible(page, 'main view');
      // Scroll regions can be reached and scrolled from the keyboard.
      const tabStops = (ids) => page.evaluate((list) => list.map((id) => document.getElementById(id).tabIndex), ids);
      assert.deepEqual(await tabStops(['thread', 'preview-text']), [0, 0]);

      await page.click('#search-project');
      await page.fill('#search-query', 'widget');
      await page.press('#search-query', 'Enter');
      await page.locator('#search-status:text("1 match.")').waitFor();
      await assertAccessible(page, 'search dialog');
      await page.keyboard.press('Escape');

      await page.fill('#prompt', 'fix the Trim helper in strings.go');
      await page.click('#find-context');
      await page.click('#search-run');
      await page.locator('#search-status:text("suggested range")').waitFor();
      await page.click('.search-actions button[data-range]');
      await page.locator('.search-actions button[data-range]:text("Selected")').waitFor();
      await assertAccessible(page, 'context results');
      await page.keyboard.press('Escape');

      await page.selectOption('#mode', 'edit');
      await page.evaluate(() => {
        for (const details of document.querySelectorAll('#new-file-fields details')) details.open = true;
      });
      await assertAccessible(page, 'Edit mode');
      await page.fill('#prompt', '');
      await page.fill('#move-files', 'old.txt:gone.txt');
      await page.click('#send');
      await page.locator('#review-dialog[open]').waitFor();
      await assertAccessible(page, 'review dialog');
      assert.deepEqual(await tabStops(['review-diff']), [0]);
      await page.click('#review-reject');
      await page.locator('#review-dialog').waitFor({ state: 'hidden' });

      await page.click('#open-git-review');
      await page.locator('#git-review-status:text("1 file in preview.")').waitFor();
      await assertAccessible(page, 'Git review dialog');
      assert.deepEqual(await tabStops(['git-review-patch']), [0]);
      await page.keyboard.press('Escape');
      assert.deepEqual(problems, []);
    });
  });

  test('every dialog and state, at three window sizes, with a screenshot of each', async () => {
    await mkdir(shotsDir, { recursive: true });
    const studio = await startStudio();
    const chat = { id: 'c1', title: 'First chat', touched: 1, mode: 'code', projectId: 'project-1' };
    try {
      await studio.script('POST', '/api/complete', [streamed('An answer with `code`.'), streamed('app.go prints twice.')]);
      await studio.script('GET', '/api/sync/chats', [{ json: [chat] }]);
      await studio.script('GET', '/api/sync/chats/c1/messages', [{ json: { ...chat,
        messages: [{ id: 'm1', role: 'user', content: 'Why?' }, { id: 'm2', role: 'assistant', content: 'Because.' }] } }]);
      await studio.script('GET', '/api/sync/files', [{ json: [{ id: 'f1', path: 'doc.md', size: 12 }] }]);
      const headless = { DISPLAY: undefined, WAYLAND_DISPLAY: undefined };
      await withWorkspace(browser, { project, env: headless }, async ({ page, problems }) => {
        // Checks the state at each size and keeps its screenshots; the window is small again after.
        const check = async (name) => {
          for (const size of sizes) {
            await page.setViewportSize(size);
            await assertAccessible(page, `${name} at ${size.width}x${size.height}`);
            await page.screenshot({ path: path.join(shotsDir, `${name}-${size.width}x${size.height}.png`) });
          }
          await page.setViewportSize(sizes[0]);
        };
        const open = async (button, dialog) => {
          await page.click(button);
          await page.locator(`#${dialog}[open]`).waitFor();
          await waitUntilSettled(page);
        };
        const close = async (dialog) => {
          await page.keyboard.press('Escape');
          await page.locator(`#${dialog}:not([open])`).waitFor({ state: 'attached' });
        };
        page.on('dialog', (question) => question.accept().catch(() => {}));
        await page.setViewportSize(sizes[0]);
        await check('start');
        await connectPage(page, studio);
        await page.click('#files .file[title="README.md"]');
        await page.locator('#preview-path:text("README.md")').waitFor();
        await page.fill('#prompt', 'What does the shop sell?');
        await page.click('#send');
        await waitUntilSettled(page);
        await check('connected');

        await open('#connection', 'connect-dialog');
        await check('connect-dialog');
        await close('connect-dialog');
        await open('#open-shortcuts', 'shortcuts-dialog');
        await check('shortcuts-dialog');
        await close('shortcuts-dialog');
        await page.keyboard.press('Control+p');
        await page.locator('#quick-open-dialog[open]').waitFor();
        await page.keyboard.type('app');
        await page.keyboard.press('Enter');
        await page.locator('#quick-open-results button').first().waitFor();
        await check('file-finder');
        await close('quick-open-dialog');
        await open('#choose', 'folder-dialog');
        await check('folder-dialog');
        await close('folder-dialog');
        await open('#saved-sessions', 'sessions-dialog');
        await check('sessions-dialog');
        await close('sessions-dialog');
        await open('#open-workbench-notes', 'workbench-notes-dialog');
        await check('notes-dialog');
        await close('workbench-notes-dialog');
        await open('#open-workbench-copy', 'workbench-copy-dialog');
        await check('copy-dialog');
        await close('workbench-copy-dialog');

        await page.selectOption('#mode', 'edit');
        await page.evaluate(() => {
          for (const details of document.querySelectorAll('#new-file-fields details')) details.open = true;
        });
        await check('edit-mode');
        await open('#repo-guidance', 'repo-guidance-dialog');
        await check('instructions-dialog');
        await close('repo-guidance-dialog');
        await page.click('#files .file[title="old.txt"]');
        await page.locator('#selection button:text-is("old.txt")').waitFor();
        await page.fill('#prompt', 'Tidy both files');
        await open('#send', 'edit-scope-dialog');
        await check('edit-scope-dialog');
        await close('edit-scope-dialog');
        await page.fill('#prompt', '');
        await page.fill('#remove-files', 'old.txt');
        await open('#send', 'review-dialog');
        await check('review-dialog');
        await page.click('#review-reject');
        await page.locator('#review-dialog:not([open])').waitFor({ state: 'attached' });
        await page.fill('#remove-files', '');
        await page.selectOption('#mode', 'ask');

        await open('#open-git-review', 'git-review-dialog');
        await check('git-review-dialog');
        await page.click('#run-git-review');
        await page.locator('#messages .git-fix-action').waitFor();
        await waitUntilSettled(page);
        await open('#messages .git-fix-action', 'git-fix-dialog');
        await check('git-fix-dialog');
        await close('git-fix-dialog');

        await page.click('#toggle-sync');
        await page.click('#sync-chats button:text-is("First chat")');
        await page.locator('#messages .message-actions').first().waitFor();
        await waitUntilSettled(page);
        await check('project-chats');
        await open('#open-sync-files', 'sync-files-dialog');
        await check('project-files-dialog');
        await close('sync-files-dialog');
        await open('#sync-instructions', 'sync-instructions-dialog');
        await check('project-instructions-dialog');
        await close('sync-instructions-dialog');
        await open('#search-sync-chats', 'sync-chat-search-dialog');
        await check('chat-search-dialog');
        await close('sync-chat-search-dialog');
        await open('#messages button[aria-label="Retry this answer"]', 'sync-retry-dialog');
        await check('retry-dialog');
        await close('sync-retry-dialog');
        await open('#messages button[aria-label="Branch from this reply"]', 'sync-branch-dialog');
        await check('branch-dialog');
        await close('sync-branch-dialog');
        assert.deepEqual(problems, []);
      });
    } finally {
      await studio.stop();
    }
  });

  test('the page icon comes from the embedded files', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      const icon = await page.evaluate(async () => {
        const link = document.querySelector('link[rel="icon"]');
        const answer = await fetch(link.href);
        return { status: answer.status, type: answer.headers.get('content-type'), body: await answer.text() };
      });
      assert.equal(icon.status, 200);
      assert.equal(icon.type, 'image/svg+xml');
      assert.match(icon.body, /^<svg /);
      assert.deepEqual(problems, []);
    });
  });
});
