// The review dialog's test controls against a real container engine: a failing run blocks the
// approval and fixes the suite, a comparison shows both runs, a passing run leaves the review
// free, a model edit that fails is revised and retested, and Stop ends a run and removes its
// container. Skipped unless an engine answers and the python stand-in image is there;
// tests/steps/verification-engine.sh runs it with both in place (TAVIX_REQUIRE_DOCKER=1 turns a
// skip into a failure).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readFile, rm } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makeTree, tempDir, withWorkspace } from './harness.mjs';
import { stageRemoval, verifyStatus } from './review-steps.mjs';
import { connectPage, startStudio, streamed } from './studio-double.mjs';

function docker(...args) {
  return execFileSync('docker', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
}

function engineMissing() {
  try {
    docker('version');
  } catch {
    return 'no local container engine answers';
  }
  try {
    docker('image', 'inspect', 'python:3.13-slim');
  } catch {
    return 'the image python:3.13-slim is missing (scripts/verify-images.sh)';
  }
  return '';
}

const missing = engineMissing();
if (missing && process.env.TAVIX_REQUIRE_DOCKER === '1') throw new Error(missing);
const skip = missing ? `${missing}; tests/steps/verification-engine.sh runs these` : false;

// The verification containers of one shell: each carries the mark of the program that made it
// ("<system>.<process id>.<start>"), so other programs using the same engine do not count.
const verificationContainers = (shell) => docker('ps', '-a', '--filter', 'label=io.tavix.verification=true',
  '--format', '{{.Names}} {{.Label "io.tavix.verification-process"}}').trim().split('\n')
  .filter((line) => line.split(' ')[1]?.split('.')[1] === String(shell.child.pid))
  .map((line) => line.split(' ')[0]).join('\n');

const calc = 'def add(a, b):\n    return a + b\n';
const calcTest = 'import unittest\nfrom calc import add\n\n'
  + 'class Add(unittest.TestCase):\n    def test_add(self):\n        self.assertEqual(add(2, 3), 5)\n';

async function gitProject(root, files) {
  await makeTree(root, files);
  const git = (...args) => execFileSync('git', args, { cwd: root, stdio: 'ignore' });
  git('init', '-q', '.');
  git('add', '-A');
  git('-c', 'user.name=t', '-c', 'user.email=t@example.com', 'commit', '-qm', 'start');
}

async function runAndSettle(page, button) {
  await page.click(button);
  await page.locator('#verify-stop').waitFor({ state: 'visible' });
  await page.waitForFunction(() => document.getElementById('app').getAttribute('aria-busy') === 'false',
    null, { timeout: 120_000 });
  return verifyStatus(page);
}

describe('review tests in local Docker', { skip }, () => {
  let browser;
  let scratch;
  before(async () => {
    browser = await launchBrowser();
    scratch = await tempDir('verification-engine');
  });
  after(async () => {
    await browser?.close();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test('a failing run blocks the approval; a comparison shows both runs', async () => {
    const project = path.join(scratch, 'failing');
    await gitProject(project, { 'calc.py': calc, 'test_calc.py': calcTest, 'notes.txt': 'n\n' });
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await stageRemoval(page, 'calc.py');
      assert.equal(await page.textContent('#verify-stop'), 'Stop tests');
      const failed = await runAndSettle(page, '#verify-run');
      assert.deepEqual(failed, { text: 'Tests failed with exit code 1.', error: true });
      assert.equal(await page.evaluate(() => document.activeElement.id), 'verify-run', 'the focus stays on the run');
      assert.match(await page.textContent('#verify-output'), /ModuleNotFoundError|ImportError/);
      assert.ok(await page.isDisabled('#review-apply'));
      // Apply says why it is off; nothing offers to apply anyway, since only the proposal fails.
      assert.equal(await page.textContent('#review-apply-note'), 'Apply is available once the Python tests pass on the proposal.');
      assert.ok(await page.isVisible('#review-apply-note'));
      assert.equal(await page.getAttribute('#review-apply', 'aria-describedby'), 'review-apply-note');
      assert.ok(await page.isHidden('#review-apply-anyway'));
      assert.equal(await page.inputValue('#verify-profile'), 'python');
      assert.ok(await page.isDisabled('#verify-profile'));
      // Typed file operations have nothing to revise.
      assert.ok(await page.isHidden('#revision-panel'));
      assert.ok(await page.isHidden('#verify-baseline'));

      const compared = await runAndSettle(page, '#verify-compare');
      assert.deepEqual(compared, { text: 'Working tree exit 0. Proposal exit 1.', error: true });
      assert.ok(await page.isVisible('#verify-baseline'));
      assert.equal(await page.getAttribute('#verify-baseline', 'open'), null);
      assert.equal(await page.textContent('#verify-baseline-label'), 'Working-tree output · exit 0');
      assert.match(await page.textContent('#verify-baseline-output'), /OK/);
      assert.ok(await page.isDisabled('#review-apply'));
      assert.ok(await page.isHidden('#review-apply-anyway'), 'the working tree passes: the edit is at fault');

      // Rejecting is still possible.
      await page.click('#review-reject');
      await page.locator('#review-dialog').waitFor({ state: 'hidden' });
      assert.deepEqual(problems, []);
    });
  });

  test('when the unchanged project fails the same way, the edit can be applied anyway', async () => {
    const project = path.join(scratch, 'broken-before');
    const broken = 'def add(a, b):\n    return a - b\n';
    await gitProject(project, { 'calc.py': broken, 'test_calc.py': calcTest, 'notes.txt': 'n\n' });
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await stageRemoval(page, 'notes.txt');
      const compared = await runAndSettle(page, '#verify-compare');
      assert.deepEqual(compared, { text: 'Working tree exit 1. Proposal exit 1.', error: true });
      assert.equal(await page.evaluate(() => document.activeElement.id), 'verify-compare');
      assert.ok(await page.isDisabled('#review-apply'));
      assert.ok(await page.isVisible('#review-apply-anyway'));
      assert.equal(await page.textContent('#review-apply-note'), 'The comparison showed the unchanged project '
        + 'failing the Python tests the same way as the proposal, so the failure may not come from this edit. '
        + 'Apply anyway applies it with the tests failing.');
      await page.focus('#review-apply-anyway');
      await page.keyboard.press('Enter');
      await page.locator('#review-dialog').waitFor({ state: 'hidden' });
      await page.locator('#status:text-is("Removed notes.txt")').waitFor();
      assert.equal(existsSync(path.join(project, 'notes.txt')), false);
      assert.deepEqual(problems, []);
    });
  });

  test('a passing run leaves the review free to apply', async () => {
    const project = path.join(scratch, 'passing');
    await gitProject(project, { 'calc.py': calc, 'test_calc.py': calcTest, 'notes.txt': 'n\n' });
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await stageRemoval(page, 'notes.txt');
      const passed = await runAndSettle(page, '#verify-run');
      assert.deepEqual(passed, { text: 'Verification passed.', error: false });
      assert.match(await page.textContent('#verify-output'), /Ran 1 test/);
      assert.ok(await page.isEnabled('#review-apply'));
      assert.ok(await page.isHidden('#review-apply-note'));
      assert.ok(await page.isEnabled('#verify-profile'));
      assert.deepEqual(problems, []);
    });
  });

  test('Stop ends a run and its container is removed', async () => {
    const project = path.join(scratch, 'slow');
    await gitProject(project, {
      'test_slow.py': 'import time, unittest\n\nclass Slow(unittest.TestCase):\n'
        + '    def test_slow(self):\n        print("slow test started", flush=True)\n        time.sleep(600)\n',
      'notes.txt': 'n\n',
    });
    await withWorkspace(browser, { project }, async ({ page, problems, shell }) => {
      await stageRemoval(page, 'notes.txt');
      await page.click('#verify-run');
      assert.equal(await page.textContent('#verify-status'), 'Running tests in local Docker…');
      for (let i = 0; i < 300 && verificationContainers(shell) === ''; i += 1) await page.waitForTimeout(100);
      assert.notEqual(verificationContainers(shell), '', 'the test container never started');
      // The run shows that it is alive: its output so far, a working mark and the time it takes.
      await page.locator('#verify-output:has-text("slow test started")').waitFor({ timeout: 60_000 });
      assert.ok(await page.isVisible('#verify-stop'), 'the output came while the run went on');
      assert.equal(await page.locator('#verify-status').evaluate((line) => line.classList.contains('working')
        && /^\d+ s$/.test(line.dataset.elapsed)), true);
      await page.click('#verify-stop');
      await page.waitForFunction(() => document.getElementById('app').getAttribute('aria-busy') === 'false',
        null, { timeout: 60_000 });
      // A stop the user asked for is no error.
      assert.deepEqual(await verifyStatus(page), { text: 'Tests stopped.', error: false });
      assert.ok(await page.isHidden('#verify-stop'));
      assert.equal(await page.locator('#verify-status.working').count(), 0);
      assert.equal(verificationContainers(shell), '');
      assert.ok(await page.isEnabled('#review-apply'));
      assert.deepEqual(problems, []);
    });
  });

  test('a question with a test suite shows the result first and goes out with it only when sent', async () => {
    const project = path.join(scratch, 'question');
    const broken = 'def add(a, b):\n    return a - b\n';
    await gitProject(project, { 'calc.py': broken, 'test_calc.py': calcTest });
    const studio = await startStudio();
    try {
      await studio.script('GET', '/api/models', []);
      await studio.script('POST', '/api/complete', [streamed('Subtract no more.')]);
      await withWorkspace(browser, { project }, async ({ page, problems, shell }) => {
        await connectPage(page, studio);
        const ask = async () => {
          await page.selectOption('#ask-verify-profile', 'python');
          await page.fill('#prompt', 'Why does add fail?');
          await page.click('#send');
          await page.locator('#test-evidence-dialog[open]').waitFor({ timeout: 120_000 });
          assert.equal(await page.textContent('#test-evidence-status'), 'python · Exit 1');
          assert.match(await page.textContent('#test-evidence-output'), /FAILED/);
        };

        await ask();
        await page.click('#test-evidence-cancel');
        await page.locator('#status:text-is("Test result kept on this device.")').waitFor();
        assert.equal(await page.locator('#messages .message').count(), 0);
        assert.equal((await studio.requests('/api/complete')).length, 0, 'a kept result sends nothing');

        await ask();
        await page.click('#test-evidence-send');
        await page.waitForFunction(() => document.getElementById('app').getAttribute('aria-busy') === 'false');
        const bodies = await page.locator('#messages .message-body').evaluateAll((nodes) => nodes.map((n) => n.textContent));
        assert.deepEqual(bodies, ['Why does add fail?', 'Subtract no more.']);
        assert.equal(await page.inputValue('#ask-verify-profile'), '', 'the suite is chosen afresh each time');
        const [sent] = await studio.requests('/api/complete');
        const body = JSON.parse(sent.body);
        assert.equal(body.prompt, 'Why does add fail?');
        assert.equal(body.testEvidence.profile, 'python');
        assert.equal(body.testEvidence.exitCode, 1);
        assert.match(body.testEvidence.output, /FAILED/);
        assert.equal(verificationContainers(shell), '');
        assert.deepEqual(problems, []);
      });
    } finally {
      await studio.stop();
    }
  });

  test('a model edit that fails its tests is revised, retested and applied', async () => {
    const project = path.join(scratch, 'revise');
    await gitProject(project, { 'calc.py': calc, 'test_calc.py': calcTest });
    const studio = await startStudio();
    const answer = (content) => streamed(JSON.stringify({ summary: 'Changed add.', files: [{ path: 'calc.py', content }] }));
    try {
      await studio.script('GET', '/api/models', []);
      await studio.script('POST', '/api/complete', [
        answer('def add(a, b):\n    return a - b\n'),
        answer('def add(a, b):\n    return b + a\n'),
      ]);
      await withWorkspace(browser, { project }, async ({ page, problems, shell }) => {
        await connectPage(page, studio);
        await page.selectOption('#mode', 'edit');
        await page.click('#files .file[title="calc.py"]');
        await page.locator('#selection .selection-row').first().waitFor();
        await page.fill('#prompt', 'Make add clearer');
        await page.click('#send');
        await page.locator('#review-dialog[open]').waitFor();

        const failed = await runAndSettle(page, '#verify-run');
        assert.deepEqual(failed, { text: 'Tests failed with exit code 1.', error: true });
        assert.ok(await page.isDisabled('#review-apply'));
        assert.ok(await page.isVisible('#revision-panel'));
        assert.match(await page.inputValue('#revision-excerpt'), /AssertionError/);

        const revised = await runAndSettle(page, '#revise');
        assert.deepEqual(revised, { text: 'Verification passed.', error: false });
        assert.ok(await page.isEnabled('#review-apply'));
        const requests = (await studio.requests('/api/complete')).map((request) => JSON.parse(request.body));
        assert.equal(requests.length, 2);
        assert.match(requests[1].prompt, /Original task:\nMake add clearer/);
        assert.match(requests[1].prompt, /AssertionError/);
        assert.match(requests[1].context, /return a - b/, 'the revision starts from the failed edit');

        await page.click('#review-apply');
        await page.locator('#status:text("Updated calc.py")').waitFor();
        assert.equal(await readFile(path.join(project, 'calc.py'), 'utf8'), 'def add(a, b):\n    return b + a\n');
        assert.equal(verificationContainers(shell), '');
        assert.deepEqual(problems, []);
      });
    } finally {
      await studio.stop();
    }
  });
});
