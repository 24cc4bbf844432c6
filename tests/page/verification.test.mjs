// The review dialog's test controls and the local test result dialog against the real browser
// shell, without a container engine: the shell is pointed at an engine endpoint that is not local,
// so every run fails to start and says why. Runs against a real engine are in
// verification-engine.test.mjs.

import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makeTree, tempDir, withWorkspace } from './harness.mjs';
import { stageRemoval, verifyStatus } from './review-steps.mjs';

const noEngine = { DOCKER_HOST: 'tcp://127.0.0.1:9', DOCKER_CONTEXT: undefined };

describe('review tests without an engine', () => {
  let browser;
  let scratch;
  before(async () => {
    browser = await launchBrowser();
    scratch = await tempDir('verification');
  });
  after(async () => {
    await browser?.close();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test('a run that cannot start says why and leaves the review as it was', async () => {
    const project = path.join(scratch, 'no-engine');
    await makeTree(project, { 'app.py': 'print(1)\n', 'old.txt': 'bye\n' });
    await withWorkspace(browser, { project, env: noEngine }, async ({ page, problems }) => {
      await stageRemoval(page, 'old.txt');
      assert.ok(await page.isVisible('#verify-fields'));
      assert.ok(await page.isHidden('#verify-stop'));
      assert.ok(await page.isHidden('#revision-panel'));
      await page.selectOption('#verify-profile', 'go');
      assert.equal(await page.getAttribute('#verify-run', 'title'), 'Run the Go tests on the proposal');

      for (const button of ['#verify-run', '#verify-compare']) {
        await page.click(button);
        await page.waitForFunction(() => document.getElementById('app').getAttribute('aria-busy') === 'false');
        assert.deepEqual(await verifyStatus(page),
          { text: 'verification needs a local Docker socket or Windows named pipe', error: true }, button);
        assert.ok(await page.isHidden('#verify-output'));
        assert.ok(await page.isHidden('#verify-stop'));
        // Nothing failed, so nothing is required before applying.
        assert.ok(await page.isEnabled('#review-apply'));
        assert.ok(await page.isEnabled('#verify-profile'));
      }

      // An undo review is never tested: its test controls are hidden, and a fresh review starts
      // with a clear status line.
      await page.click('#review-apply');
      await page.locator('#review-dialog').waitFor({ state: 'hidden' });
      await page.click('#undo');
      await page.locator('#review-dialog[open]').waitFor();
      assert.ok(await page.isHidden('#verify-fields'));
      assert.deepEqual(await verifyStatus(page), { text: '', error: false });
      await page.click('#review-reject');
      await page.locator('#review-dialog').waitFor({ state: 'hidden' });
      assert.deepEqual(problems, []);
    });
  });

  test('the local test result is sent only when the user says so', async () => {
    await withWorkspace(browser, {}, async ({ page, problems }) => {
      const ask = (evidence, destination, instructions) => page.evaluate(
        ([e, d, i]) => {
          window.answer = import('/test-evidence.js').then((m) => m.confirmTestEvidence(e, d, i));
        },
        [evidence, destination, instructions],
      );
      await ask({ profile: 'python', exitCode: 1, output: 'FAIL: test_add' }, 'RunPod', true);
      await page.locator('#test-evidence-dialog[open]').waitFor();
      assert.equal(await page.textContent('#test-evidence-title'), 'Local test result');
      assert.equal(await page.textContent('#test-evidence-status'), 'python · Exit 1');
      assert.equal(await page.textContent('#test-evidence-output'), 'FAIL: test_add');
      assert.equal(await page.textContent('#test-evidence-question'),
        'Send the prompt, selected files, recent workbench messages, scoped repository instructions, '
        + 'and this excerpt through RunPod?');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'test-evidence-cancel');
      await page.click('#test-evidence-send');
      assert.equal(await page.evaluate(() => window.answer), true);

      await ask({ profile: 'go', exitCode: 0, output: '' }, '', false);
      await page.locator('#test-evidence-dialog[open]').waitFor();
      assert.equal(await page.textContent('#test-evidence-output'), '(No test output)');
      assert.equal(await page.textContent('#test-evidence-question'),
        'Send the prompt, selected files, recent workbench messages, and this excerpt through Tavix Studio?');
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => window.answer), false);
      await page.locator('#test-evidence-dialog[open]').waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    });
  });
});
