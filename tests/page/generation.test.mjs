// Prompts from the composer against the real browser shell and the Studio test double: replies
// that stream in step by step, queue messages, Stop, Plan and Edit prompts, the edit-scope
// dialog, named destinations, repository instructions, and reply text that stays text.

import assert from 'node:assert/strict';
import { readFile, rm } from 'node:fs/promises';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { launchBrowser, makeTree, tempDir, waitUntilSettled, withWorkspace } from './harness.mjs';
import { connectPage, fakeOpener, startStudio, streamed, until } from './studio-double.mjs';

const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((node) => node.textContent));
const statusText = (page) => page.textContent('#status');
const queued = 'Queued on RunPod. Starting a worker can take a few minutes.';
const running = 'RunPod is generating.';

const startFiles = {
  'app.py': 'print(1)\n',
  'lib/util.py': 'x = 1\n',
  'AGENTS.md': 'Keep functions small.\n',
  'lib/AGENTS.md': 'Library code has no prints.\n',
};

// The body of the last model request the double has seen.
async function lastModelRequest(studio) {
  const bodies = (await studio.requests()).filter((request) => request.target === '/api/complete');
  assert.ok(bodies.length > 0, 'a model request was made');
  return JSON.parse(bodies.at(-1).body);
}


// Selects a file through the explorer, opening its folders on the way, and goes back to the root.
async function selectFile(page, name) {
  const parts = name.split('/');
  for (let depth = 1; depth < parts.length; depth += 1) {
    await page.click(`#files .file[title="${parts.slice(0, depth).join('/')}"]`);
  }
  await page.click(`#files .file[title="${name}"]`);
  await page.locator(`#selection .selection-row button:text-is("${name}")`).waitFor();
  if (parts.length > 1) {
    await page.click('#breadcrumbs button:first-child');
    await page.locator('#files .file[title="app.py"]').waitFor();
  }
}

async function waitForBody(page, text) {
  await page.waitForFunction((want) => {
    const bodies = document.querySelectorAll('#messages .message.assistant .message-body');
    return bodies.length > 0 && bodies[bodies.length - 1].textContent === want;
  }, text);
}

describe('generation', () => {
  let browser;
  let studio;
  let scratch;
  let opener;
  let project;
  before(async () => {
    browser = await launchBrowser();
    studio = await startStudio();
    scratch = await tempDir('generation');
    opener = await fakeOpener(scratch);
  });
  beforeEach(async () => {
    project = path.join(scratch, `repo-${Date.now()}`);
    await makeTree(project, startFiles);
    await studio.script('GET', '/api/models', []);
    await studio.script('POST', '/api/complete', []);
  });
  after(async () => {
    await browser?.close();
    await studio?.stop();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  // Starts the page on the project and connects it to the double.
  function connected(run, options = {}) {
    return withWorkspace(browser, { project, env: opener.env, ...options }, async (workspace) => {
      await connectPage(workspace.page, studio);
      await run(workspace);
    });
  }

  test('an Ask reply streams in step by step, and queue messages give way to its text', async () => {
    await studio.script('POST', '/api/complete', [streamed(
      { phase: 'queued' }, 'gate',
      { phase: 'running' }, 'gate',
      'Hello ', { phase: 'queued' }, 'there. ', 'gate',
      'Run:\n```python\nprint(1)\n```\nDone.',
    )]);
    await connected(async ({ page, problems }) => {
      await selectFile(page, 'app.py');
      await page.fill('#prompt', '  Explain app.py  ');
      await page.press('#prompt', 'Control+Enter');

      await page.locator(`#status:text("${queued}")`).waitFor();
      assert.deepEqual(await texts(page.locator('#messages .message-header')), ['You · ask', 'Tavix']);
      assert.deepEqual(await texts(page.locator('#messages .message-body')), ['Explain app.py', '']);
      assert.equal(await page.inputValue('#prompt'), '', 'the prompt field is cleared');
      assert.ok(await page.isVisible('#stop'));
      assert.ok(await page.isDisabled('#send'));
      assert.ok(await page.isHidden('#welcome'));

      await studio.gate();
      await page.locator(`#status:text("${running}")`).waitFor();
      await studio.gate();
      // Between two deltas the thread shows exactly what has arrived. The queue message that came
      // after the first text is not shown.
      await waitForBody(page, 'Hello there.');
      assert.equal(await statusText(page), running);
      assert.equal(await page.locator('#status').evaluate((line) => line.classList.contains('working')
        && /^\d+ s$/.test(line.dataset.elapsed)), true, 'the request shows that it is alive');
      assert.equal(await page.locator('#messages pre').count(), 0, 'code is formatted once the reply is whole');

      await studio.gate();
      await waitUntilSettled(page);
      assert.equal(await statusText(page), '');
      assert.equal(await page.locator('#status.working').count(), 0);
      const reply = page.locator('#messages .message.assistant .message-body');
      assert.deepEqual(await texts(reply.locator('p')), ['Hello there. Run:', 'Done.']);
      assert.deepEqual(await texts(reply.locator('.code-language')), ['python']);
      assert.deepEqual(await texts(reply.locator('pre')), ['print(1)']);
      assert.ok(await page.isHidden('#stop'));
      assert.ok(await page.isEnabled('#send'));

      const sent = await lastModelRequest(studio);
      assert.equal(sent.prompt, 'Explain app.py');
      assert.equal(sent.mode, 'code');
      assert.equal(sent.model, 'studio-small');
      assert.deepEqual(JSON.parse(sent.context).map((source) => [source.path, source.content]),
        [['app.py', 'print(1)\n']]);
      assert.deepEqual(problems, []);
    });
  });

  test('a reply keeps its last fragments when the events lag behind the answer', async () => {
    // Every event reaches the page late, as on a busy machine: the answer of the call that
    // streamed them must not overtake them.
    function delayEvents() {
      const Original = window.EventSource;
      window.EventSource = function EventSource(...args) {
        const stream = new Original(...args);
        let handler = null;
        Object.defineProperty(stream, 'onmessage', { get: () => handler, set: (fn) => { handler = fn; } });
        stream.addEventListener('message', (message) => setTimeout(() => handler?.call(stream, message), 400));
        return stream;
      };
    }
    await studio.script('POST', '/api/complete', [streamed('First part, ', 'last part.\n```\ncode\n```')]);
    await connected(async ({ page, problems }) => {
      await page.fill('#prompt', 'Explain app.py');
      await page.click('#send');
      await waitUntilSettled(page);
      const reply = page.locator('#messages .message.assistant .message-body');
      assert.deepEqual(await texts(reply.locator('p')), ['First part, last part.']);
      assert.deepEqual(await texts(reply.locator('pre')), ['code']);
      assert.deepEqual(problems, []);
    }, { init: delayEvents });
  });

  test('reply and prompt text is shown as text, never as markup', async () => {
    const markup = '<img src=x onerror="window.injected=1"><b>bold</b>';
    await studio.script('POST', '/api/complete', [streamed(`${markup}\n\`\`\`html\n${markup}\n\`\`\`\n`)]);
    await connected(async ({ page, problems }) => {
      await page.fill('#prompt', `Why ${markup}?`);
      await page.click('#send');
      await waitUntilSettled(page);
      assert.equal(await page.textContent('#messages .message.user .message-body'), `Why ${markup}?`);
      const reply = page.locator('#messages .message.assistant .message-body');
      assert.deepEqual(await texts(reply.locator('p')), [markup]);
      assert.deepEqual(await texts(reply.locator('pre')), [markup]);
      assert.equal(await page.locator('#messages img, #messages b').count(), 0, 'no element was made');
      assert.equal(await page.evaluate(() => window.injected), undefined);
      assert.deepEqual(problems, []);
    });
  });

  test('Stop ends a streaming reply and keeps its text; a reply that fails before any text goes', async () => {
    await studio.script('POST', '/api/complete', [
      streamed('Partial answer', 'gate', ' never shown'),
      { steps: [{ event: { error: 'the model is overloaded' } }] },
    ]);
    await connected(async ({ page, problems }) => {
      await page.fill('#prompt', 'Explain everything');
      await page.click('#send');
      await waitForBody(page, 'Partial answer');
      await page.click('#stop');
      await page.locator('#status.error').waitFor();
      await waitUntilSettled(page);
      assert.equal(await statusText(page), 'generation stopped');
      assert.deepEqual(await texts(page.locator('#messages .message-body')), ['Explain everything', 'Partial answer']);
      assert.equal(await page.inputValue('#prompt'), 'Explain everything', 'the prompt is put back');
      assert.ok(await page.isHidden('#stop'));
      await studio.gate();  // lets the abandoned stream end

      await page.click('#send');
      await page.locator('#status.error').waitFor();
      await waitUntilSettled(page);
      assert.match(await statusText(page), /the model is overloaded/);
      assert.equal(await page.locator('#messages .message.assistant').count(), 1, 'the empty reply card is removed');
      assert.equal(await page.inputValue('#prompt'), 'Explain everything');
      assert.deepEqual(problems, []);
    });
  });

  test('a Plan prompt goes out as a plan request and is shown as typed', async () => {
    await studio.script('POST', '/api/complete', [streamed('1. Rename.\n2. Test.')]);
    await connected(async ({ page, problems }) => {
      await page.click('#templates button[data-mode="plan"]');
      assert.equal(await page.inputValue('#mode'), 'plan');
      assert.equal(await page.inputValue('#prompt'), 'Plan a change to ');
      await page.locator('#prompt').pressSequentially('app.py');
      await page.click('#send');
      await waitUntilSettled(page);
      assert.deepEqual(await texts(page.locator('#messages .message-header')), ['You · plan', 'Tavix']);
      assert.equal(await page.textContent('#messages .message.user .message-body'), 'Plan a change to app.py');
      assert.deepEqual(await texts(page.locator('#messages .message.assistant ol > li')), ['Rename.', 'Test.']);
      const sent = await lastModelRequest(studio);
      assert.equal(sent.prompt,
        'Write a step-by-step implementation plan with a test strategy for this request: Plan a change to app.py');
      assert.equal(sent.mode, 'code');
      assert.deepEqual(problems, []);
    });
  });

  test('New session empties the thread and the history the next request carries', async () => {
    await studio.script('POST', '/api/complete', [streamed('First answer.')]);
    await connected(async ({ page, problems }) => {
      assert.ok(await page.isDisabled('#clear-chat'), 'an empty workbench has nothing to clear');
      await page.fill('#prompt', 'First question');
      await page.click('#send');
      await waitUntilSettled(page);
      await page.fill('#prompt', 'Second question');
      await page.click('#send');
      await waitUntilSettled(page);
      assert.equal((await lastModelRequest(studio)).history.length, 2, 'the first exchange travels along');

      // The conversation is lost, so the page asks first; declining keeps it.
      const questions = [];
      let answer = false;
      page.on('dialog', (dialog) => {
        questions.push(dialog.message());
        (answer ? dialog.accept() : dialog.dismiss()).catch(() => {});
      });
      await page.click('#clear-chat');
      await waitUntilSettled(page);
      assert.deepEqual(questions, ['Start a new session? This clears the conversation.']);
      assert.equal(await page.locator('#messages .message').count(), 4);
      answer = true;
      await page.click('#clear-chat');
      await waitUntilSettled(page);
      assert.equal(questions.length, 2);
      assert.equal(await page.locator('#messages .message').count(), 0);
      assert.ok(await page.isVisible('#welcome'));
      assert.ok(await page.isDisabled('#clear-chat'));
      await page.fill('#prompt', 'Third question');
      await page.click('#send');
      await waitUntilSettled(page);
      assert.equal((await lastModelRequest(studio)).history ?? null, null, 'nothing of the old session is sent');
      assert.deepEqual(problems, []);
    });
  });

  test('a question with a test suite runs the suite first; when it cannot run, nothing is sent', async () => {
    const noEngine = { DOCKER_HOST: 'tcp://127.0.0.1:9', DOCKER_CONTEXT: undefined };
    await connected(async ({ page }) => {
      const before = (await studio.requests('/api/complete')).length;
      await page.selectOption('#ask-verify-profile', 'python');
      assert.equal(await page.getAttribute('#send', 'aria-label'), 'Send prompt');
      assert.equal(await page.getAttribute('#send', 'title'),
        'Run the Python tests in local Docker, then decide whether to send');
      await page.fill('#prompt', 'Why does the test fail?');
      await page.click('#send');
      await waitUntilSettled(page);
      assert.ok(await page.evaluate(() => document.getElementById('status').classList.contains('error')),
        await statusText(page));
      assert.equal(await page.locator('#messages .message').count(), 0, 'no card for an unsent question');
      assert.equal(await page.inputValue('#prompt'), 'Why does the test fail?');
      assert.ok(!(await page.locator('#test-evidence-dialog').evaluate((dialog) => dialog.open)));
      assert.equal((await studio.requests('/api/complete')).length, before, 'nothing went to the model');
    }, { env: { ...opener.env, ...noEngine } });
  });

  test('a named destination is confirmed first and named while the reply is awaited', async () => {
    await studio.script('GET', '/api/models', [{
      json: [
        { id: 'studio-small', name: 'Studio Small', location: 'Studio', contextMax: 32768 },
        { id: 'gpu', name: 'GPU Coder', location: 'RunPod', contextMax: 32768 },
        { id: 'self', name: 'Own runner', location: 'Runner', contextMax: 32768 },
      ],
    }]);
    await studio.script('POST', '/api/complete', [streamed('gate', 'From the runner.')]);
    await connected(async ({ page, problems }) => {
      const questions = [];
      let answer = false;
      page.on('dialog', (dialog) => {
        questions.push(dialog.message());
        (answer ? dialog.accept() : dialog.dismiss()).catch(() => {});
      });
      await selectFile(page, 'lib/util.py');
      await page.selectOption('#model', 'gpu');
      await page.fill('#prompt', 'Explain util');
      await page.click('#send');
      await until(() => questions.length === 1);
      await waitUntilSettled(page);
      assert.deepEqual(questions, [
        'Send this prompt, recent workbench messages, and selected file contents and paths to RunPod?',
      ]);
      assert.equal(await page.locator('#messages > *').count(), 0, 'declining sends nothing');
      assert.equal(await page.inputValue('#prompt'), 'Explain util');

      // Repository instructions are part of what the question names.
      await page.click('#repo-guidance');
      await page.locator('#repo-guidance-done:enabled').waitFor();
      await page.check('#repo-guidance-include');
      await page.click('#repo-guidance-done');
      await page.selectOption('#model', 'self');
      answer = true;
      await page.click('#send');
      await page.locator('#status:text("Waiting for the dedicated runner…")').waitFor();
      assert.equal(questions[1], 'Send this prompt, recent workbench messages, and selected file contents and paths, '
        + 'applicable AGENTS.md instructions to the dedicated runner?');
      await studio.gate();
      await waitUntilSettled(page);
      assert.deepEqual(await texts(page.locator('#messages .message-body')), ['Explain util', 'From the runner.']);
      const sent = await lastModelRequest(studio);
      assert.equal(sent.model, 'self');
      assert.deepEqual(sent.repositoryGuidance.map((source) => source.path), ['AGENTS.md', 'lib/AGENTS.md']);
      assert.deepEqual(problems, []);
    });
  });

  test('the repository instructions preview shows the files that apply, and sets the choice', async () => {
    await connected(async ({ page, problems }) => {
      await selectFile(page, 'lib/util.py');
      await page.click('#repo-guidance');
      await page.locator('#repo-guidance-dialog[open]').waitFor();
      await page.locator('#repo-guidance-done:enabled').waitFor();
      const entries = page.locator('#repo-guidance-files details');
      assert.deepEqual(await texts(entries.locator('summary')), ['AGENTS.md', 'lib/AGENTS.md']);
      assert.deepEqual(await entries.evaluateAll((nodes) => nodes.map((node) => node.open)), [true, false]);
      assert.equal(await entries.first().locator('pre').textContent(), 'Keep functions small.\n');
      assert.ok(await page.isEnabled('#repo-guidance-include'));
      assert.ok(!(await page.isChecked('#repo-guidance-include')));

      // Closing without Done changes nothing; Done stores the choice.
      await page.check('#repo-guidance-include');
      await page.keyboard.press('Escape');
      assert.equal(await page.getAttribute('#repo-guidance', 'aria-pressed'), 'false');
      await page.click('#repo-guidance');
      await page.locator('#repo-guidance-done:enabled').waitFor();
      await page.check('#repo-guidance-include');
      await page.click('#repo-guidance-done');
      assert.ok(await page.isHidden('#repo-guidance-dialog'));
      assert.equal(await page.getAttribute('#repo-guidance', 'aria-pressed'), 'true');
      assert.deepEqual(problems, []);
    });
  });

  test('without instruction files, or with a refused new file, the option cannot be turned on', async () => {
    await rm(path.join(project, 'AGENTS.md'));
    await rm(path.join(project, 'lib/AGENTS.md'));
    await connected(async ({ page, problems }) => {
      await page.click('#repo-guidance');
      await page.locator('#repo-guidance-done:enabled').waitFor();
      assert.equal(await page.textContent('#repo-guidance-status'), 'No applicable AGENTS.md instructions.');
      assert.ok(await page.isDisabled('#repo-guidance-include'));
      assert.equal(await page.locator('#repo-guidance-files > *').count(), 0);
      await page.click('#repo-guidance-done');

      // The new files of an edit are checked first; a refusal is shown in the dialog.
      await page.selectOption('#mode', 'edit');
      await page.fill('#new-files', '../outside.py');
      await page.click('#repo-guidance');
      await page.locator('#repo-guidance-done:enabled').waitFor();
      assert.ok(await page.locator('#repo-guidance-status').evaluate((line) => line.classList.contains('error')));
      assert.notEqual(await page.textContent('#repo-guidance-status'), '');
      assert.ok(await page.isDisabled('#repo-guidance-include'), 'the option was off');
      assert.deepEqual(problems, []);
    });
  });

  test('Edit mode asks for files, and two selections open the edit-scope dialog', async () => {
    await connected(async ({ page, problems }) => {
      await page.selectOption('#mode', 'edit');
      await page.fill('#prompt', 'Rename x');
      await page.click('#send');
      await page.locator('#status.error').waitFor();
      assert.equal(await statusText(page), 'Select an existing file or enter a new file path.');
      await page.locator('details:has(#move-files) > summary').click();
      await page.fill('#move-files', 'app.py:main.py');
      await page.click('#send');
      await page.locator('#status:text("Select files for the related edits, or clear the prompt for a local review.")').waitFor();
      await page.fill('#move-files', '');

      await selectFile(page, 'app.py');
      await selectFile(page, 'lib/util.py');
      await page.click('#send');
      await page.locator('#edit-scope-dialog[open]').waitFor();
      const boxes = page.locator('#edit-scope-files input[type="checkbox"]');
      assert.deepEqual(await boxes.evaluateAll((nodes) => nodes.map((node) => node.getAttribute('aria-label'))),
        ['Allow changes to app.py', 'Allow changes to lib/util.py']);
      assert.equal(await page.textContent('#edit-scope-status'), '2 editable · 0 reference only');
      await boxes.nth(0).uncheck();
      await boxes.nth(1).uncheck();
      assert.ok(await page.isDisabled('#edit-scope-continue'), 'nothing editable and no new file');
      assert.deepEqual(await texts(page.locator('#edit-scope-files .scope-role')), ['Reference', 'Reference']);
      await page.click('#edit-scope-cancel');
      assert.ok(await page.isHidden('#edit-scope-dialog'));
      assert.equal(await page.locator('#messages > *').count(), 0, 'cancelling sends nothing');
      assert.equal(await page.inputValue('#prompt'), 'Rename x');

      // With a new file named, an edit needs no editable selection.
      await page.fill('#new-files', 'lib/names.py');
      await page.click('#send');
      await page.locator('#edit-scope-dialog[open]').waitFor();
      await boxes.nth(0).uncheck();
      await boxes.nth(1).uncheck();
      assert.equal(await page.textContent('#edit-scope-status'), '0 editable · 2 reference only');
      assert.ok(await page.isEnabled('#edit-scope-continue'));
      await page.keyboard.press('Escape');
      assert.ok(await page.isHidden('#edit-scope-dialog'));
      assert.equal(await page.locator('#messages > *').count(), 0, 'Escape cancels too');
      assert.deepEqual(problems, []);
    });
  });

  test('an Edit prompt with two selections is scoped, reviewed, applied and undone', async () => {
    const proposal = JSON.stringify({ summary: 'Set x to 2.', files: [{ path: 'lib/util.py', content: 'x = 2\n' }] });
    await studio.script('POST', '/api/complete', [streamed(proposal)]);
    await connected(async ({ page, problems }) => {
      await page.selectOption('#mode', 'edit');
      await selectFile(page, 'app.py');
      await selectFile(page, 'lib/util.py');
      await page.fill('#prompt', 'Set x to 2');
      await page.click('#send');
      await page.locator('#edit-scope-dialog[open]').waitFor();
      await page.uncheck('#edit-scope-files input[value="app.py"]');
      assert.equal(await page.textContent('#edit-scope-status'), '1 editable · 1 reference only');
      await page.click('#edit-scope-continue');

      await page.locator('#review-dialog[open]').waitFor();
      assert.equal(await page.textContent('#review-summary'), 'Set x to 2.');
      assert.deepEqual(await texts(page.locator('#review-files button')), ['lib/util.py']);
      assert.equal(await page.textContent('#review-diff-label'), 'Proposed changes to lib/util.py');
      assert.deepEqual(await page.locator('#review-diff > .diff-row')
        .evaluateAll((rows) => rows.map((row) => [...row.children].map((cell) => cell.textContent))),
      [['@@ -1,1 +1,1 @@'], ['1', 'x = 1', '1', 'x = 2']]);
      assert.deepEqual(await texts(page.locator('#review-diff .word-change')), ['1', '2']);
      assert.deepEqual(await texts(page.locator('#messages .message-body')),
        ['Set x to 2', 'Proposed changes to 1 file.']);
      assert.equal(await page.textContent('#messages .message.user .message-header'), 'You · edit');
      const sent = await lastModelRequest(studio);
      assert.equal(sent.mode, 'edit-project');
      assert.deepEqual(JSON.parse(sent.context).map((source) => source.path), ['lib/util.py']);
      assert.deepEqual(sent.readOnlyReferences.map((source) => source.path), ['app.py']);
      assert.equal(await readFile(path.join(project, 'lib/util.py'), 'utf8'), 'x = 1\n', 'nothing is written yet');

      await page.click('#review-apply');
      await page.locator('#status:text("Updated lib/util.py")').waitFor();
      assert.equal(await readFile(path.join(project, 'lib/util.py'), 'utf8'), 'x = 2\n');
      assert.equal(await page.textContent('#messages .message.assistant .message-body'), 'Applied the approved changes.');

      await page.click('#undo');
      await page.locator('#review-dialog[open]').waitFor();
      assert.equal(await page.textContent('#review-diff-label'), 'Changes to undo in lib/util.py');
      await page.click('#review-apply');
      await page.locator('#status:text("Restored the files from the last approved edit.")').waitFor();
      assert.equal(await readFile(path.join(project, 'lib/util.py'), 'utf8'), 'x = 1\n');
      assert.deepEqual(problems, []);
    });
  });

  test('an edit without changes is reported in the thread', async () => {
    await studio.script('POST', '/api/complete', [streamed(JSON.stringify({ summary: 'Already right.', files: [] }))]);
    await connected(async ({ page, problems }) => {
      await page.selectOption('#mode', 'edit');
      await selectFile(page, 'app.py');
      await page.fill('#prompt', 'Print 1');
      await page.click('#send');
      await waitUntilSettled(page);
      assert.ok(await page.isHidden('#review-dialog'));
      assert.deepEqual(await texts(page.locator('#messages .message-body')),
        ['Print 1', 'The model proposed no file changes. Already right.']);
      assert.equal(await statusText(page), '');
      assert.deepEqual(problems, []);
    });
  });
});
