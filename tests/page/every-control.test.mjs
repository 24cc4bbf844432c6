// Every control the workspace shows enabled does something when it is used, in each of the page's
// main situations; a control whose feature the page does not have yet is disabled and says so; a
// prompt the page cannot send is reported, never dropped.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { rm } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makeTree, tempDir, waitUntilSettled, withWorkspace } from './harness.mjs';
import { connectPage, fakeOpener, startStudio } from './studio-double.mjs';

// No display for the shell: the folder picker answers with an error instead of waiting for a
// person at a real screen.
const headless = { DISPLAY: undefined, WAYLAND_DISPLAY: undefined };

const startFiles = {
  'app.py': 'print(1)\n',
  'lib/util.py': 'def trim(text):\n    return text\n',
  'AGENTS.md': 'Keep it short.\n',
};

// The Studio double the connected situations use; it offers two model routes.
let studio;

// The controls a user can reach now: inside the open modal dialog if there is one, else the
// whole workspace; each with a selector that finds it again after a reload.
function reachableControls() {
  const scope = document.querySelector('dialog[open]') ?? document.getElementById('app');
  const selector = (element) => {
    if (element.id) return `#${CSS.escape(element.id)}`;
    const parent = element.parentElement;
    return `${selector(parent)} > ${element.localName}:nth-child(${[...parent.children].indexOf(element) + 1})`;
  };
  return [...scope.querySelectorAll('button, select, textarea, input, summary')]
    .filter((element) => element.checkVisibility())
    .map((element) => ({
      selector: selector(element),
      kind: element.localName !== 'input' ? element.localName
        : element.type === 'checkbox' ? 'checkbox' : 'text',
      label: element.getAttribute('aria-label') || element.textContent.trim() || element.id,
      disabled: element.matches(':disabled'),
      title: element.getAttribute('title') ?? '',
    }));
}

// Counts every change to the page from now on, and keeps the values of its fields to compare.
function watchPage() {
  window.fieldValues = () => Object.fromEntries([...document.querySelectorAll('input, select, textarea')]
    .map((field, index) => [field.id || String(index), field.value]));
  window.valuesBefore = window.fieldValues();
  window.pageChanges = 0;
  new MutationObserver((records) => { window.pageChanges += records.length; })
    .observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
}

// Whether the page changed, or a field other than `except` took another value.
function pageChanged(except) {
  if (window.pageChanges > 0) return true;
  const now = window.fieldValues();
  return Object.keys(now).some((id) => id !== except && now[id] !== window.valuesBefore[id]);
}

async function changesSoFar(page) {
  return page.evaluate(() => window.pageChanges);
}

// Waits until nothing has changed on the page for a moment, so that a change seen afterwards
// comes from what the test did.
async function quiet(page) {
  await page.evaluate(watchPage);
  let last = -1;
  for (let round = 0; round < 50; round += 1) {
    const now = await changesSoFar(page);
    if (now === last) break;
    last = now;
    await page.waitForTimeout(150);
  }
  if (last !== await changesSoFar(page)) throw new Error('the page never came to rest');
  await page.evaluate(watchPage);
}

// `outside.count()` counts what happened outside the page: questions asked, addresses opened.
async function sawEffect(page, outside, before, except = '') {
  try {
    await page.waitForFunction(pageChanged, except, { timeout: 2_000 });
    return true;
  } catch {
    return (await outside.count()) > before;
  }
}

// Uses one control as a person would. A text field works when it holds what was typed, a
// checkbox when it changed; any other control must change the page (or ask a question, or open
// an address) in response.
async function use(page, control, outside) {
  const element = page.locator(control.selector);
  const before = await outside.count();
  if (control.kind === 'textarea' || control.kind === 'text') {
    await element.fill('typed text');
    return (await element.inputValue()) === 'typed text';
  }
  if (control.kind === 'checkbox') {
    const was = await element.isChecked();
    await element.click();
    return (await element.isChecked()) !== was;
  }
  if (control.kind === 'select') {
    const current = await element.inputValue();
    const values = await element.locator('option').evaluateAll((options) => options.map((o) => o.value));
    const id = await element.getAttribute('id');
    for (const value of values.filter((v) => v !== current)) {
      await element.selectOption(value);
      if (await sawEffect(page, outside, before, id)) return true;
    }
    return false;
  }
  await element.click();
  return sawEffect(page, outside, before);
}

// Puts the page into one situation again after a fresh load, then lets it settle. A review still
// open is rejected first: its staged edit would outlive the load in the back end. The page drops
// its token from the address once read, so it is loaded again from the shell's address (a plain
// reload would have no token).
async function enter(page, shell, situation) {
  if (await page.locator('#review-dialog[open]').count()) {
    // A test run of the review ends before the review can be rejected.
    await waitUntilSettled(page, 180_000);
    await page.click('#review-reject');
    await page.locator('#review-dialog').waitFor({ state: 'hidden' });
    await waitUntilSettled(page);
  }
  await page.goto('about:blank');
  await page.goto(shell.url);
  await waitUntilSettled(page);
  await situation.setup(page);
  await waitUntilSettled(page);
  await quiet(page);
}

async function stageMove(page) {
  await page.selectOption('#mode', 'edit');
  for (const summary of await page.locator('#new-file-fields summary').all()) await summary.click();
  await page.fill('#move-files', 'app.py:main.py');
}

// The search dialog opened from `button`, with the results of `query`.
function searchWithResults(name, button, query, status) {
  return {
    name,
    project: true,
    setup: async (page) => {
      await page.click(button);
      await page.fill('#search-query', query);
      await page.click('#search-run');
      await page.locator(`#search-status:text("${status}")`).waitFor();
    },
  };
}

// The page's main situations, each in a project of its own where its controls may change files.
const situations = [
  { name: 'without a folder', setup: async () => {} },
  {
    name: 'a folder with a file selected',
    project: true,
    setup: async (page) => {
      await page.click('#files .file[title="app.py"]');
      await page.locator('#preview-path:text("app.py")').waitFor();
    },
  },
  { name: 'Edit mode with a typed move', project: true, setup: stageMove },
  {
    name: 'the review dialog',
    project: true,
    setup: async (page) => {
      await stageMove(page);
      await page.click('#send');
      await page.locator('#review-dialog[open]').waitFor();
    },
  },
  searchWithResults('project search with results', '#search-project', 'print', '1 match.'),
  searchWithResults('the context finder with a suggestion', '#find-context', 'trim text', '1 suggested range.'),
  {
    name: 'the connection dialog',
    setup: async (page) => {
      await page.click('#connection');
      await page.locator('#connect-dialog[open]').waitFor();
    },
  },
  {
    name: 'connected, with a prompt typed',
    project: true,
    setup: async (page) => {
      await connectPage(page, studio);
      await page.fill('#prompt', 'Explain app.py');
    },
  },
  {
    name: 'the connection dialog when connected',
    setup: async (page) => {
      await connectPage(page, studio);
      await page.click('#connection');
      await page.locator('#connect-dialog[open]').waitFor();
    },
  },
  {
    name: 'the edit-scope dialog',
    project: true,
    setup: async (page) => {
      await connectPage(page, studio);
      await page.selectOption('#mode', 'edit');
      await page.click('#files .file[title="app.py"]');
      await page.click('#files .file[title="AGENTS.md"]');
      await page.fill('#prompt', 'Shorten app.py');
      await page.click('#send');
      await page.locator('#edit-scope-dialog[open]').waitFor();
    },
  },
  {
    name: 'the Git review dialog with a change to send',
    project: true,
    prepare: (project) => {
      const git = (...args) => execFileSync('git', ['-c', 'user.name=Test', '-c', 'user.email=test@example.com',
        ...args], { cwd: project, stdio: 'ignore' });
      git('init', '-q', '.');
      git('add', '-A');
      git('commit', '-q', '-m', 'start');
      writeFileSync(path.join(project, 'app.py'), 'print(2)\n');
    },
    setup: async (page) => {
      await connectPage(page, studio);
      await page.click('#files .file[title="app.py"]');
      await page.locator('#preview-path:text("app.py")').waitFor();
      await page.click('#open-git-review');
      await page.locator('#run-git-review:enabled').waitFor();
    },
  },
  {
    name: 'the repository instructions dialog',
    project: true,
    setup: async (page) => {
      await page.click('#repo-guidance');
      await page.locator('#repo-guidance-done:enabled').waitFor();
    },
  },
];

// What the page cannot do yet, with a folder open in Ask mode and no Studio connection.
const notYetWithAFolder = {};

describe('every control', () => {
  let browser;
  let scratch;
  let opener;
  before(async () => {
    browser = await launchBrowser();
    scratch = await tempDir('every-control');
    opener = await fakeOpener(scratch);
    studio = await startStudio();
    await studio.script('GET', '/api/models', [{
      json: [
        { id: 'studio-small', name: 'Studio Small', location: 'Studio', contextMax: 32768 },
        { id: 'studio-large', name: 'Studio Large', location: 'Studio', contextMax: 65536 },
      ],
    }]);
  });
  after(async () => {
    await studio?.stop();
    await browser?.close();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test('every shown, enabled control does something when used', async () => {
    const worked = new Set();
    const idle = new Map();  // control -> the situations in which it did nothing
    const used = new Set();
    for (const [index, situation] of situations.entries()) {
      let project;
      if (situation.project) {
        project = path.join(scratch, `situation-${index}`);
        await makeTree(project, startFiles);
        situation.prepare?.(project);
      }
      await withWorkspace(browser, { project, env: { ...headless, ...opener.env } }, async ({ page, problems, shell }) => {
        let questions = 0;
        page.on('dialog', (dialog) => {
          questions += 1;
          dialog.dismiss().catch(() => {});
        });
        const outside = { count: async () => questions + (await opener.opened()).length };
        await enter(page, shell, situation);
        const controls = (await page.evaluate(reachableControls)).filter((c) => !c.disabled);
        assert.ok(controls.length > 0, `${situation.name}: some control is usable`);
        for (const control of controls) {
          // A control is told apart by where it is and what it says: result lists reuse places.
          const key = `"${control.label}" (${control.selector})`;
          if (worked.has(key)) continue;
          used.add(control.selector);
          await enter(page, shell, situation);
          if (await use(page, control, outside)) {
            worked.add(key);
            idle.delete(key);
          } else {
            idle.set(key, [...(idle.get(key) ?? []), situation.name]);
          }
        }
        await waitUntilSettled(page);
        assert.deepEqual(problems, [], situation.name);
      });
    }
    assert.deepEqual([...idle].map(([key, where]) => `${key} in: ${where.join(', ')}`), [],
      'controls that did nothing wherever they were usable');
    // The sweep reached the controls of every region and dialog.
    for (const selector of ['#choose', '#undo', '#recover', '#send', '#mode', '#review-apply', '#search-run',
      '#search-done', '#templates > button:nth-child(1)', '#selection > div:nth-child(1) > button:nth-child(2)',
      '#open-web', '#remember', '#save-token', '#disconnect', '#edit-scope-continue', '#repo-guidance-done',
      '#run-git-review', '#git-review-selected']) {
      assert.ok(used.has(selector), `${selector} was used`);
    }
  });

  test('a control the page cannot serve yet is disabled and says so', async () => {
    const project = path.join(scratch, 'not-yet');
    await makeTree(project, startFiles);
    await withWorkspace(browser, { project, env: headless }, async ({ page, problems }) => {
      const controls = await page.evaluate(reachableControls);
      const notYet = Object.fromEntries(controls
        .filter((c) => /not available yet/.test(c.title))
        .map((c) => [c.selector.slice(1), { title: c.title, disabled: c.disabled }]));
      const expected = Object.fromEntries(Object.entries(notYetWithAFolder)
        .map(([id, title]) => [id, { title, disabled: true }]));
      assert.deepEqual(notYet, expected);

      // Typed file operations alone make a request the page can send: the local review.
      await stageMove(page);
      assert.ok(await page.isEnabled('#send'));
      assert.equal(await page.getAttribute('#send', 'title'), null, 'the note goes once the control works');
      assert.deepEqual(problems, []);
    });
  });

  test('a prompt without a connection opens the connection dialog and is kept', async () => {
    const project = path.join(scratch, 'prompt');
    await makeTree(project, startFiles);
    await withWorkspace(browser, { project, env: headless }, async ({ page, problems }) => {
      for (const mode of ['ask', 'edit']) {
        await page.selectOption('#mode', mode);
        await page.fill('#prompt', 'Explain app.py');
        await page.press('#prompt', 'Control+Enter');
        await page.locator('#connect-dialog[open]').waitFor();
        assert.equal(await page.textContent('#status'), '', mode);
        await page.click('#connect-close');
        assert.equal(await page.inputValue('#prompt'), 'Explain app.py', `${mode}: the prompt stays`);
        assert.equal(await page.locator('#messages > *').count(), 0, `${mode}: no request was started`);
      }
      assert.deepEqual(problems, []);
    });
  });
});
