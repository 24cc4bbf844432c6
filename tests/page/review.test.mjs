// The review dialog against the real browser shell: typed moves and removals staged from the
// composer, their diffs reviewed, applied, rejected and undone, and an interrupted edit recovered.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { buildDir, launchBrowser, makeTree, shellProgram, tempDir, withWorkspace } from './harness.mjs';

const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((node) => node.textContent));

const startFiles = {
  'app.py': 'print(1)\n',
  'lib/util.py': 'x = 1\n',
  'old.txt': 'bye\n',
};

async function stageOperations(page, { move = '', remove = '' }) {
  await page.selectOption('#mode', 'edit');
  await page.evaluate(() => {
    for (const details of document.querySelectorAll('#new-file-fields details')) details.open = true;
  });
  await page.fill('#move-files', move);
  await page.fill('#remove-files', remove);
  await page.click('#send');
  await page.locator('#review-dialog[open]').waitFor();
}

// The rows of the review's diff, each as the texts of its cells.
async function diffRows(page) {
  return page.locator('#review-diff > .diff-row')
    .evaluateAll((rows) => rows.map((row) => [...row.children].map((cell) => cell.textContent)));
}

// A status line (the main one unless named) once the action has ended: a progress message shown
// on the way does not count, only what the page says after it has settled.
async function statusAfter(page, action, id = 'status') {
  await page.evaluate((which) => { document.getElementById(which).textContent = ''; }, id);
  await action();
  await page.waitForFunction((which) => document.getElementById(which).textContent !== ''
    && document.getElementById('app').getAttribute('aria-busy') === 'false', id);
  return page.locator(`#${id}`).evaluate((line) => ({ text: line.textContent, error: line.classList.contains('error') }));
}

describe('review dialog', () => {
  let browser;
  let scratch;
  let project;
  before(async () => {
    browser = await launchBrowser();
    scratch = await tempDir('review');
  });
  beforeEach(async () => {
    project = path.join(scratch, `repo-${Date.now()}`);
    await makeTree(project, startFiles);
  });
  after(async () => {
    await browser?.close();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test('typed moves and removals are reviewed, applied and undone', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await stageOperations(page, { move: 'app.py:lib/app.py', remove: 'old.txt' });
      assert.equal(await page.textContent('#review-title'), 'Review proposed edit');
      assert.equal(await page.textContent('#review-summary'), 'Move and remove the selected files.');
      assert.deepEqual(await texts(page.locator('#review-files button')),
        ['To lib/app.py', 'From app.py', 'Remove old.txt']);
      assert.equal(await page.getAttribute('#review-files button:first-child', 'aria-pressed'), 'true');
      assert.equal(await page.textContent('#review-diff-label'), 'Proposed changes to lib/app.py');
      // The page's window is wide enough for the two sides next to each other.
      assert.deepEqual(await diffRows(page), [['@@ -0,0 +1,1 @@'], ['', '', '1', 'print(1)']]);
      assert.equal(await page.textContent('#review-apply'), 'Apply 3 changes');
      assert.equal(await page.textContent('#review-reject'), 'Reject');
      assert.deepEqual(await texts(page.locator('#messages .message-body')),
        ['Review local file changes.', 'Proposed changes to 3 files.']);
      assert.equal(await page.textContent('#messages .message.user .message-header'), 'You · edit');
      // Nothing is written before the approval, and the composer is locked meanwhile.
      assert.ok(existsSync(path.join(project, 'app.py')));
      assert.ok(await page.isDisabled('#undo'));

      await page.click('#review-files button:has-text("From app.py")');
      assert.deepEqual(await diffRows(page), [['@@ -1,1 +0,0 @@'], ['1', 'print(1)', '', '']]);

      const applied = await statusAfter(page, () => page.click('#review-apply'));
      assert.deepEqual(applied, { text: 'Applied 3 file changes', error: false });
      assert.ok(await page.isHidden('#review-dialog'));
      assert.equal(await page.textContent('#messages .message.assistant .message-body'), 'Applied the approved changes.');
      assert.equal(await page.inputValue('#move-files'), '');
      assert.equal(await page.inputValue('#remove-files'), '');
      assert.equal(await readFile(path.join(project, 'lib/app.py'), 'utf8'), 'print(1)\n');
      assert.ok(!existsSync(path.join(project, 'app.py')));
      assert.ok(!existsSync(path.join(project, 'old.txt')));

      await page.click('#undo');
      await page.locator('#review-dialog[open]').waitFor();
      assert.equal(await page.textContent('#review-title'), 'Undo last edit');
      assert.equal(await page.textContent('#review-summary'), 'Review the changes that will be undone.');
      assert.deepEqual(await texts(page.locator('#review-files button')),
        ['From lib/app.py', 'To app.py', 'Restore old.txt']);
      assert.equal(await page.textContent('#review-diff-label'), 'Changes to undo in lib/app.py');
      assert.equal(await page.textContent('#review-apply'), 'Undo changes');
      assert.equal(await page.textContent('#review-reject'), 'Cancel');
      assert.equal(await page.getAttribute('#review-close', 'aria-label'), 'Cancel undo review');

      const undone = await statusAfter(page, () => page.click('#review-apply'));
      assert.deepEqual(undone, { text: 'Restored the files from the last approved edit.', error: false });
      for (const [name, content] of Object.entries(startFiles)) {
        assert.equal(await readFile(path.join(project, name), 'utf8'), content, name);
      }
      assert.ok(!existsSync(path.join(project, 'lib/app.py')));
      await page.locator('#files .file[title="old.txt"]').waitFor();
      assert.deepEqual(problems, []);
    });
  });

  test('rejecting, Escape and cancelling an undo change nothing', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await stageOperations(page, { remove: 'old.txt' });
      assert.equal(await page.textContent('#review-apply'), 'Apply change');
      // Escape asks before the proposal is lost; declining keeps the dialog and the focus in it.
      const questions = [];
      let answer = false;
      page.on('dialog', (dialog) => {
        questions.push(dialog.message());
        (answer ? dialog.accept() : dialog.dismiss()).catch(() => {});
      });
      await page.focus('#review-apply');
      await page.keyboard.press('Escape');
      assert.deepEqual(questions, ['Reject the proposed edit?']);
      assert.ok(await page.isVisible('#review-dialog'));
      assert.equal(await page.evaluate(() => document.activeElement.id), 'review-apply');
      answer = true;
      const rejected = await statusAfter(page, () => page.keyboard.press('Escape'));
      assert.deepEqual(rejected, { text: 'Proposed edit discarded.', error: false });
      assert.ok(await page.isHidden('#review-dialog'));
      assert.equal(await page.textContent('#messages .message.assistant .message-body'), 'Proposed edit declined.');
      assert.ok(existsSync(path.join(project, 'old.txt')));

      await page.click('#send');
      await page.locator('#review-dialog[open]').waitFor();
      const removed = await statusAfter(page, () => page.click('#review-apply'));
      assert.deepEqual(removed, { text: 'Removed old.txt', error: false });
      assert.ok(await page.isHidden('#review-dialog'));
      assert.ok(!existsSync(path.join(project, 'old.txt')));
      await page.click('#undo');
      await page.locator('#review-dialog[open]').waitFor();
      const cancelled = await statusAfter(page, () => page.click('#review-reject'));
      assert.deepEqual(cancelled, { text: 'Undo cancelled.', error: false });
      // An undo review loses nothing: Escape cancels it without asking.
      await page.click('#undo');
      await page.locator('#review-dialog[open]').waitFor();
      const escaped = await statusAfter(page, () => page.keyboard.press('Escape'));
      assert.deepEqual(escaped, { text: 'Undo cancelled.', error: false });
      assert.equal(questions.length, 2);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'undo', 'the focus goes back to Undo');
      assert.ok(!existsSync(path.join(project, 'old.txt')));
      assert.deepEqual(problems, []);
    });
  });

  test('a moved selection follows its file, and a failed apply closes the review', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.click('#files .file[title="app.py"]');
      await page.locator('#selection .selection-row button:has-text("app.py")').waitFor();
      await stageOperations(page, { move: 'app.py:lib/app.py' });
      const moved = await statusAfter(page, () => page.click('#review-apply'));
      assert.deepEqual(moved, { text: 'Applied 2 file changes', error: false });
      assert.deepEqual(await texts(page.locator('#selection .selection-row button:first-child')), ['lib/app.py']);
      await page.waitForFunction(() => document.getElementById('preview-path').textContent === 'lib/app.py');

      await stageOperations(page, { move: 'lib/util.py:util.py' });
      await writeFile(path.join(project, 'util.py'), 'someone else\n');
      const failed = await statusAfter(page, () => page.click('#review-apply'));
      assert.deepEqual(failed, {
        text: '"util.py" already exists. Select it as an existing file to edit', error: true,
      });
      assert.ok(await page.isHidden('#review-dialog'));
      assert.equal(await readFile(path.join(project, 'lib/util.py'), 'utf8'), 'x = 1\n');
      assert.ok(await page.isEnabled('#undo'));
      assert.deepEqual(problems, []);
    });
  });

  test('staging errors are shown and leave no review', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.selectOption('#mode', 'edit');
      await page.locator('details:has(#move-files) > summary').click();
      await page.fill('#move-files', 'app.py:lib/util.py');
      const refused = await statusAfter(page, () => page.click('#send'));
      assert.deepEqual(refused, {
        text: '"lib/util.py" already exists. Select it as an existing file to edit', error: true,
      });
      assert.ok(await page.isHidden('#review-dialog'));
      assert.equal(await page.locator('#messages .message.assistant').count(), 0, 'the empty reply card is removed');
      // Undo is one of the explorer's actions: its error shows there.
      const noUndo = await statusAfter(page, () => page.click('#undo'), 'explorer-status');
      assert.deepEqual(noUndo, { text: 'there is no saved edit to undo in this project', error: true });
      assert.deepEqual(problems, []);
    });
  });

  test('recovers an interrupted edit', async (t) => {
    const driver = path.join(buildDir, 'bin', 'tavix_edit_driver');
    await withWorkspace(browser, { project }, async ({ page, problems, shell }) => {
      const questions = [];
      page.on('dialog', (dialog) => {
        questions.push(dialog.message());
        dialog.accept();
      });
      const nothing = await statusAfter(page, () => page.click('#recover'));
      assert.deepEqual(nothing, { text: 'No interrupted Tavix edit for this project.', error: false });
      assert.deepEqual(questions, ['Recover any interrupted Tavix edit in this project?']);

      if (!existsSync(driver)) {
        t.skip('the edit driver with crash points is built only with TAVIX_FAULT_POINTS');
        return;
      }
      if (shellProgram !== path.join(buildDir, 'bin', 'TavixStudio')) {
        t.skip('the edit driver is this build\'s; another program keys its records its own way');
        return;
      }
      const plan = path.join(scratch, 'plan.json');
      await writeFile(plan, JSON.stringify({ edits: [{ path: 'app.py', after: 'print(2)\n' }], removals: ['old.txt'] }));
      try {
        execFileSync(driver, ['apply', project, plan], {
          env: { ...process.env, XDG_CONFIG_HOME: shell.config, TAVIX_FAULT_POINT: 'entry-written-0' },
          stdio: 'ignore',
        });
        assert.fail('the edit should have stopped halfway');
      } catch (error) {
        assert.equal(error.status, 86);
      }
      assert.equal(await readFile(path.join(project, 'app.py'), 'utf8'), 'print(2)\n');
      const blocked = await statusAfter(page, () => page.click('#undo'), 'explorer-status');
      assert.deepEqual(blocked, {
        text: 'an interrupted Tavix edit needs recovery before applying another change\n'
          + 'Choose Recover in the explorer to finish or roll back the interrupted edit.',
        error: true,
      });
      const recovered = await statusAfter(page, () => page.click('#recover'));
      assert.deepEqual(recovered, {
        text: 'Interrupted edit rolled back. The project files match their state before the edit.', error: false,
      });
      assert.equal(await readFile(path.join(project, 'app.py'), 'utf8'), 'print(1)\n');
      assert.ok(existsSync(path.join(project, 'old.txt')));
      assert.deepEqual(problems, []);
    });
  });
});
