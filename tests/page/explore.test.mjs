// "Explore with model" in the context finder, against the real browser shell and the stand-in
// Studio server: the model's plan is searched in the project and shown like other suggestions.

import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import {
  launchBrowser, makeTree, openWorkspace, startShell, tempDir, waitUntilSettled,
} from './harness.mjs';
import { startStudio as startStudioDouble } from './studio-double.mjs';

// The stand-in Studio server with the few commands these tests use.
async function startStudio() {
  const studio = await startStudioDouble();
  return {
    ...studio,
    // One streamed reply to every model request from now on; with hold, the last event waits.
    plan: (deltas, hold = false) => studio.send({
      method: 'POST', path: '/api/complete',
      replies: [{ events: [...deltas.map((delta) => ({ delta })), { done: true }], hold }],
    }),
    release: () => studio.send({ release: true }),
    planRequests: async () => (await studio.requests('/api/complete'))
      .filter((request) => request.target === '/api/complete')
      .map((request) => JSON.parse(request.body)),
  };
}

const project = {
  'net/retry.go': 'package net\n\n// retry delay grows with backoff\n',
  'net/client.go': 'package net\n\nfunc Get() { backoff() }\n',
  'README.md': 'Nothing here.\n',
};
const task = 'why is the retry slow?';
const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((node) => node.textContent));
const searchStatus = (page, text) => page.locator(`#search-status:text-is(${JSON.stringify(text)})`).waitFor();

async function findContext(page) {
  await page.click('#find-context');
  await page.locator('#search-dialog[open]').waitFor();
}

describe('Explore with model', () => {
  let browser;
  let scratch;
  let studio;
  let shell;
  let page;
  let problems;
  before(async () => {
    browser = await launchBrowser();
    scratch = await tempDir('explore');
    await makeTree(scratch, project);
    studio = await startStudio();
    shell = await startShell({ project: scratch });
    ({ page, problems } = await openWorkspace(browser, shell));
    await waitUntilSettled(page);
  });
  after(async () => {
    await page?.close();
    await shell?.stop();
    await studio?.stop();
    await browser?.close();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test('is offered only in the context finder with a chosen model route', async () => {
    await findContext(page);
    assert.ok(await page.isHidden('#context-explore-options'), 'no route without a connection');
    await page.keyboard.press('Escape');

    // A remembered connection is restored when the page loads. The page drops the token from its
    // address, so it is loaded afresh from the shell's address.
    await page.evaluate(([origin, token]) => window.tavix.desktop.Connect(origin, token, true),
      [studio.origin, studio.token]);
    await page.goto('about:blank');
    await page.goto(shell.url);
    await waitUntilSettled(page);
    assert.equal(await page.textContent('#connection-text'), 'Project paired');

    await page.click('#search-project');
    assert.ok(await page.isHidden('#context-explore-options'), 'not in the plain search');
    await page.keyboard.press('Escape');
    await findContext(page);
    assert.ok(await page.isVisible('#context-explore-options'));
    assert.equal(await page.textContent('#context-explore-route'), 'Task → Studio Small · Test');
    assert.ok(await page.isHidden('#context-explore-files'), 'nothing is selected to include');
    assert.ok(await page.isEnabled('#context-explore'));
    assert.equal(await page.getAttribute('#context-explore', 'title'), null);
    await page.keyboard.press('Escape');
    assert.deepEqual(problems, []);
  });

  test('searches the model\'s queries locally and shows the ranges', async () => {
    await findContext(page);
    await page.fill('#search-query', `  ${task} `);
    await studio.plan(['{"queries":["retry delay",', '"backoff"]}']);
    await page.click('#context-explore');
    await searchStatus(page, '2 suggested ranges. Search terms: retry delay, backoff.');
    assert.deepEqual(await texts(page.locator('#search-results .search-location')),
      ['net/retry.go:1-3', 'net/client.go:1-3']);
    assert.deepEqual(await texts(page.locator('#search-results .search-terms')),
      ['Matches retry delay, backoff', 'Matches backoff']);
    assert.ok(await page.isVisible('#context-finish'));
    assert.ok(await page.isEnabled('#context-explore'));
    assert.ok(await page.isEnabled('#search-run'));

    const [sent] = await studio.planRequests();
    assert.deepEqual(sent, { prompt: task, model: 'studio-small', mode: 'context-queries' });

    // A suggested range is taken like any other and the dialog stays open.
    await page.click('#search-results button[data-range="net/retry.go:1-3"]');
    await page.locator('#search-results button[data-range="net/retry.go:1-3"]:text("Selected")').waitFor();
    await page.click('#search-done');
    assert.deepEqual(await texts(page.locator('#selection .selection-row > button:first-child')),
      ['net/retry.go:1-3']);
    assert.deepEqual(problems, []);
  });

  test('sends the selections only when asked to', async () => {
    await findContext(page);
    assert.equal(await page.inputValue('#search-query'), task, 'the last task is offered again');
    assert.ok(await page.isVisible('#context-explore-files'));
    assert.equal(await page.isChecked('#context-explore-files'), false);
    await studio.plan(['{"queries":[]}']);
    await page.click('#context-explore');
    await searchStatus(page, 'The model suggested no search terms.');
    await page.check('#context-explore-files');
    await page.click('#context-explore');
    await page.locator('#context-explore:enabled').waitFor();
    await searchStatus(page, 'The model suggested no search terms.');
    const [without, withFiles] = (await studio.planRequests()).slice(-2);
    assert.equal(without.context, undefined);
    assert.deepEqual(JSON.parse(withFiles.context), [{
      path: 'net/retry.go', content: 'package net\n\n// retry delay grows with backoff\n', startLine: 1, endLine: 3,
    }]);

    // A reply that is not a plan is reported in the dialog.
    await studio.plan(['Search for retry and backoff.']);
    await page.click('#context-explore');
    await page.locator('#search-status.error').waitFor();
    assert.equal(await page.textContent('#search-status'), 'the model did not return a valid search plan');
    await page.keyboard.press('Escape');
    assert.deepEqual(problems, []);
  });

  test('closing the dialog while the model plans stops the exploration', async () => {
    await findContext(page);
    await studio.plan(['{"queries":', '["backoff"]}'], true);
    await page.click('#context-explore');
    await searchStatus(page, 'Requesting search terms, then searching locally…');
    assert.equal(await page.locator('#search-status').evaluate((line) => line.classList.contains('working')
      && /^\d+ s$/.test(line.dataset.elapsed)), true, 'the exploration shows that it is alive');
    assert.ok(await page.isDisabled('#context-explore'));
    assert.ok(await page.isDisabled('#search-run'));
    await page.keyboard.press('Escape');
    await page.locator('#search-dialog').waitFor({ state: 'hidden' });

    // The held plan never finishes, so only Stop ends the operation; a new exploration is then
    // admitted.
    await studio.plan(['{"queries":["backoff"]}']);
    await findContext(page);
    await page.locator('#context-explore:enabled').waitFor();
    assert.ok(await page.isEnabled('#search-run'));
    await page.click('#context-explore');
    await searchStatus(page, '2 suggested ranges. Search terms: backoff.');
    assert.equal(await page.locator('#search-status.working').count(), 0);
    await studio.release();
    await page.keyboard.press('Escape');
    assert.deepEqual(problems, []);
  });
});
