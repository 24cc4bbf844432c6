// The Git review dialog and the fix dialog against the real browser shell, a real Git repository
// and the Studio test double: the previewed patch, the review streamed into the thread, and a fix
// of the finding staged, applied and checked on disk.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { launchBrowser, makeTree, tempDir, waitUntilSettled, withWorkspace } from './harness.mjs';
import { connectPage, startStudio, streamed } from './studio-double.mjs';

const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((node) => node.textContent));
// The rows of a diff view, each as the texts of its cells.
const diffCells = (page, id) => page.locator(`#${id} > .diff-row`)
  .evaluateAll((rows) => rows.map((row) => [...row.children].map((cell) => cell.textContent)));

function git(dir, ...args) {
  execFileSync('git', ['-c', 'user.name=Test', '-c', 'user.email=test@example.com', ...args],
    { cwd: dir, stdio: 'ignore' });
}

// The model requests made since the test began (the double keeps those of earlier tests too).
let earlierRequests = 0;
async function modelRequests(studio) {
  return (await studio.requests('/api/complete')).slice(earlierRequests)
    .map((request) => JSON.parse(request.body));
}

async function openGitReview(page) {
  await page.click('#open-git-review');
  await page.locator('#git-review-dialog[open]').waitFor();
  await page.waitForFunction(() => document.getElementById('git-review-status').textContent !== 'Reading Git changes…');
}

// Connects, runs the Git review and waits until its reply offers a fix.
async function reviewUntilAFixIsOffered(page, studio) {
  await connectPage(page, studio);
  await openGitReview(page);
  await page.click('#run-git-review');
  await page.locator('#messages .git-fix-action').waitFor();
  await waitUntilSettled(page);
}

describe('Git review', () => {
  let browser;
  let studio;
  let scratch;
  let project;
  before(async () => {
    browser = await launchBrowser();
    studio = await startStudio();
    scratch = await tempDir('git-review');
  });
  beforeEach(async () => {
    project = path.join(scratch, `repo-${Date.now()}`);
    await makeTree(project, { 'app.py': 'print(1)\n', 'lib/util.py': 'x = 1\n', 'README.md': 'Notes\n' });
    git(project, 'init', '-q', '.');
    git(project, 'add', '-A');
    git(project, 'commit', '-q', '-m', 'start');
    await studio.script('GET', '/api/models', []);
    await studio.script('POST', '/api/complete', []);
    earlierRequests = (await studio.requests('/api/complete')).length;
  });
  after(async () => {
    await browser?.close();
    await studio?.stop();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test('a clean tree offers nothing to send, with or without a connection', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await openGitReview(page);
      assert.equal(await page.textContent('#git-review-status'),
        'No text changes available. Connect Studio to request a review.');
      assert.ok(await page.isDisabled('#run-git-review'));
      assert.ok(await page.isHidden('#git-review-selected-field'), 'nothing is selected');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'git-review-focus');
      await page.keyboard.press('Escape');
      assert.ok(await page.isHidden('#git-review-dialog'));
      assert.equal(await page.evaluate(() => document.activeElement.id), 'open-git-review', 'focus goes back');

      await connectPage(page, studio);
      await openGitReview(page);
      assert.equal(await page.textContent('#git-review-status'),
        'No text changes available. Selected model · Studio Small (Test).');
      assert.ok(await page.isDisabled('#run-git-review'));
      assert.deepEqual(problems, []);
    });
  });

  test('the preview can be limited to the selected files', async () => {
    await writeFile(path.join(project, 'app.py'), 'print(2)\n');
    await writeFile(path.join(project, 'lib/util.py'), 'x = 2\n');
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.click('#files .file[title="app.py"]');
      await page.locator('#selection .selection-row').first().waitFor();
      await openGitReview(page);
      assert.equal(await page.textContent('#git-review-status'),
        '2 files in preview. Connect Studio to request a review.');
      assert.ok(await page.isDisabled('#run-git-review'), 'no route to send to');

      await page.check('#git-review-selected');
      await page.locator('#git-review-status:text-is("1 file in preview. Connect Studio to request a review.")').waitFor();
      assert.deepEqual(await texts(page.locator('#git-review-files button')), ['app.py']);
      // The window is wide enough for the two sides next to each other.
      assert.deepEqual(await diffCells(page, 'git-review-patch'),
        [['@@ -1,1 +1,1 @@'], ['1', 'print(1)', '1', 'print(2)']]);
      assert.deepEqual(await texts(page.locator('#git-review-patch .word-change')), ['1', '2']);
      assert.deepEqual(problems, []);
    });
  });

  test('the preview shows one file at a time with line numbers, context and changed words', async () => {
    const lines = Array.from({ length: 12 }, (_, index) => `line ${index + 1}`);
    await writeFile(path.join(project, 'app.py'), `${lines.join('\n')}\n`);
    git(project, 'commit', '-q', '-am', 'longer');
    lines[5] = 'line six';
    await writeFile(path.join(project, 'app.py'), `${lines.join('\n')}\n`);
    await writeFile(path.join(project, 'README.md'), 'Notes\nMore\n');
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.setViewportSize({ width: 1024, height: 640 });
      await openGitReview(page);
      assert.deepEqual(await texts(page.locator('#git-review-files button')), ['README.md', 'app.py']);
      assert.equal(await page.getAttribute('#git-review-files button:first-child', 'aria-pressed'), 'true');
      // A narrow dialog shows one column: old and new line numbers, the sign, the text.
      assert.deepEqual(await diffCells(page, 'git-review-patch'),
        [['@@ -1,1 +1,2 @@'], ['1', '1', ' ', 'Notes'], ['', '2', '+', 'More']]);

      await page.click('#git-review-files button:text-is("app.py")');
      assert.equal(await page.getAttribute('#git-review-files button:text-is("app.py")', 'aria-pressed'), 'true');
      assert.deepEqual(await diffCells(page, 'git-review-patch'), [
        ['@@ -3,7 +3,7 @@'],
        ['3', '3', ' ', 'line 3'], ['4', '4', ' ', 'line 4'], ['5', '5', ' ', 'line 5'],
        ['6', '', '-', 'line 6'], ['', '6', '+', 'line six'],
        ['7', '7', ' ', 'line 7'], ['8', '8', ' ', 'line 8'], ['9', '9', ' ', 'line 9'],
      ]);
      assert.deepEqual(await texts(page.locator('#git-review-patch .word-change')), ['6', 'six']);

      // A wide window gives the dialog room for the two sides next to each other.
      await page.setViewportSize({ width: 1920, height: 1080 });
      await page.locator('#git-review-patch.side-by-side').waitFor();
      const width = await page.locator('#git-review-dialog').evaluate((dialog) => dialog.getBoundingClientRect().width);
      assert.ok(width > 1800, `the dialog uses the window's width (${width} px)`);
      assert.deepEqual((await diffCells(page, 'git-review-patch')).slice(3, 5),
        [['5', 'line 5', '5', 'line 5'], ['6', 'line 6', '6', 'line six']]);
      assert.deepEqual(problems, []);
    });
  });

  test('a review streams into the thread and its finding is fixed, applied and written', async () => {
    await writeFile(path.join(project, 'app.py'), 'print(2)\nprint(2)\n');
    await studio.script('POST', '/api/complete', [
      streamed('app.py prints twice.\n', 'gate', 'Keep one:\n```python\nprint(2)\n```\n'),
      streamed(JSON.stringify({ summary: 'Print once.', files: [{ path: 'app.py', content: 'print(2)\n' }] })),
    ]);
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await connectPage(page, studio);
      await openGitReview(page);
      assert.equal(await page.textContent('#git-review-status'),
        '1 file in preview. Selected model · Studio Small (Test).');

      const prepared = await page.evaluate(() => window.tavix.desktop.PrepareGitReview([]));
      await page.fill('#git-review-focus', 'é'.repeat(401));
      await page.click('#run-git-review');
      assert.equal(await page.textContent('#git-review-status'), 'Keep the review focus within 800 UTF-8 bytes.');
      assert.ok(await page.isVisible('#git-review-dialog'));

      await page.fill('#git-review-focus', '  duplicated output  ');
      await page.click('#run-git-review');
      assert.ok(await page.isHidden('#git-review-dialog'));
      await page.waitForFunction(() => [...document.querySelectorAll('#messages .message-body')]
        .some((body) => body.textContent === 'app.py prints twice.'));
      assert.equal(await page.textContent('#status'), 'Reviewing the diff…');
      assert.ok(await page.isDisabled('#open-git-review'), 'busy while the review streams');
      await studio.gate();
      await page.locator('#messages .git-fix-action').waitFor();
      await waitUntilSettled(page);

      assert.deepEqual(await texts(page.locator('#messages .message-header')), ['You · Git review', 'Tavix']);
      assert.equal(await page.textContent('#messages .message.user .message-body'), 'duplicated output');
      const reply = page.locator('#messages .message.assistant .message-body');
      assert.deepEqual(await texts(reply.locator('p')), ['app.py prints twice.\nKeep one:']);
      assert.deepEqual(await texts(reply.locator('pre')), ['print(2)']);
      assert.equal(await page.textContent('#status'), '');
      const [review] = await modelRequests(studio);
      assert.equal(review.mode, 'git-review');
      assert.equal(review.prompt, 'duplicated output', 'the focus alone; the patch goes as context');
      assert.equal(review.context.trimEnd(), prepared.patch.trimEnd());

      await page.click('#messages .git-fix-action');
      await page.locator('#git-fix-dialog[open]').waitFor();
      assert.equal(await page.inputValue('#git-fix-finding'),
        'app.py prints twice.\nKeep one:\n```python\nprint(2)\n```');
      assert.equal(await page.textContent('#git-fix-route'),
        'Send the task, finding, and selected files to Studio Small (Test).');
      assert.deepEqual(await texts(page.locator('#git-fix-files label')), ['app.py']);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'git-fix-task');

      // Until the request can be sent, "Propose fix" is off and the line under the form says what
      // is missing; each reason goes as soon as it is fixed.
      const fixRule = async () => ({
        disabled: await page.isDisabled('#git-fix-send'),
        reason: await page.textContent('#git-fix-status'),
        error: await page.locator('#git-fix-status').evaluate((line) => line.classList.contains('error')),
      });
      assert.deepEqual(await fixRule(), { disabled: true, reason: 'Select the files to edit.', error: false });
      await page.check('#git-fix-files input[value="app.py"]');
      assert.deepEqual(await fixRule(), { disabled: true, reason: 'Describe what should change.', error: false });
      await page.fill('#git-fix-task', 'Print once');
      assert.deepEqual(await fixRule(), { disabled: false, reason: '', error: false });
      await page.fill('#git-fix-finding', 'é'.repeat(1025));
      assert.deepEqual(await fixRule(),
        { disabled: true, reason: 'Keep the finding within 2,048 UTF-8 bytes.', error: false });
      assert.equal(await page.evaluate(() => document.activeElement.id), 'git-fix-finding');
      assert.equal((await modelRequests(studio)).length, 1, 'nothing was sent');

      await page.fill('#git-fix-finding', 'app.py prints twice.');
      assert.deepEqual(await fixRule(), { disabled: false, reason: '', error: false });
      await page.click('#git-fix-send');
      await page.locator('#review-dialog[open]').waitFor();
      assert.equal(await page.textContent('#review-summary'), 'Print once.');
      assert.deepEqual((await texts(page.locator('#messages .message-header'))).slice(2),
        ['You · Git review follow-up', 'Tavix']);
      const fix = (await modelRequests(studio))[1];
      assert.equal(fix.reviewFinding, 'app.py prints twice.');
      assert.deepEqual(JSON.parse(fix.context).map((source) => source.path), ['app.py']);
      assert.equal(await readFile(path.join(project, 'app.py'), 'utf8'), 'print(2)\nprint(2)\n', 'nothing written yet');

      await page.click('#review-apply');
      await page.locator('#status:text("Updated app.py")').waitFor();
      assert.equal(await readFile(path.join(project, 'app.py'), 'utf8'), 'print(2)\n');
      assert.deepEqual(problems, []);
    });
  });

  test('the fix dialog does not offer a file that cannot be read whole', async () => {
    const big = 'x = 1\n'.repeat(5000);
    await writeFile(path.join(project, 'big.py'), big);
    git(project, 'add', 'big.py');
    git(project, 'commit', '-q', '-m', 'big');
    await writeFile(path.join(project, 'big.py'), `y = 2\n${big.slice(6)}`);
    await writeFile(path.join(project, 'app.py'), 'print(2)\n');
    await studio.script('POST', '/api/complete', [streamed('Two changes.')]);
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await reviewUntilAFixIsOffered(page, studio);
      await page.click('#messages .git-fix-action');
      await page.locator('#git-fix-files input[value="big.py"]:disabled').waitFor();
      assert.equal(await page.textContent('#git-fix-files li:has(input[value="big.py"]) .scope-role'), 'too large to edit whole');
      assert.ok(await page.isEnabled('#git-fix-files input[value="app.py"]'));
      assert.deepEqual(problems, []);
    });
  });

  test('a fix of a file changed since the preview is refused and nothing is staged', async () => {
    await writeFile(path.join(project, 'app.py'), 'print(2)\n');
    await studio.script('POST', '/api/complete', [streamed('Looks risky.')]);
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await reviewUntilAFixIsOffered(page, studio);
      await writeFile(path.join(project, 'app.py'), 'print(3)\n');

      await page.click('#messages .git-fix-action');
      await page.check('#git-fix-files input[value="app.py"]');
      await page.fill('#git-fix-task', 'Make it safe');
      await page.click('#git-fix-send');
      await page.locator('#status.error').waitFor();
      assert.match(await page.textContent('#status'),
        /^"app.py" changed after the Git preview\. Review the current diff before proposing a fix/);
      assert.ok(await page.isHidden('#review-dialog'));
      assert.equal((await modelRequests(studio)).length, 1, 'only the review went to the model');
      assert.ok(await page.isEnabled('#open-git-review'), 'no longer busy');
      assert.deepEqual(problems, []);
    });
  });
});
