// The connection dialog against the real browser shell and the Studio test double: connecting,
// remembering across a reload and a restart, disconnecting, opening the sign-in page, and a
// connection still in flight.
// Remembering needs a Secret Service, as scripts/test.sh provides.

import assert from 'node:assert/strict';
import { readdir, readFile, rm, stat } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { configOf, launchBrowser, makeTree, tempDir, waitUntilSettled, withWorkspace } from './harness.mjs';
import { connectPage, fakeOpener, startStudio, streamed, until } from './studio-double.mjs';

const options = (locator) => locator.evaluateAll((nodes) => nodes.map((node) => node.textContent));
const visible = (page, ids) => Promise.all(ids.map((id) => page.isVisible(`#${id}`)));

async function reload(page, shell) {
  await page.goto('about:blank');
  await page.goto(shell.url);
  await waitUntilSettled(page);
}

describe('connection dialog', () => {
  let browser;
  let studio;
  let scratch;
  let opener;
  before(async () => {
    browser = await launchBrowser();
    studio = await startStudio();
    scratch = await tempDir('connection');
    opener = await fakeOpener(scratch);
  });
  after(async () => {
    await browser?.close();
    await studio?.stop();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test('connects, is remembered across a reload, and disconnects', async () => {
    const project = path.join(scratch, 'remember');
    await makeTree(project, { 'app.py': 'print(1)\n' });
    await withWorkspace(browser, { project, env: opener.env }, async ({ page, problems, shell }) => {
      assert.equal(await page.textContent('#connection-text'), 'Connect Studio');
      await page.click('#connection');
      await page.locator('#connect-dialog[open]').waitFor();
      assert.match(await page.inputValue('#workspace-server'), /^https:\/\//, 'the default server');
      assert.deepEqual(await visible(page, ['token', 'remember', 'save-token', 'disconnect']),
        [true, true, true, false]);

      await page.fill('#workspace-server', `${studio.origin}/`);
      await page.fill('#token', 'too-short');
      await page.click('#save-token');
      await page.locator('#connect-status.error').waitFor();
      assert.equal(await page.textContent('#connect-status'), 'provide a 43-character Studio token');
      assert.ok(await page.isVisible('#connect-dialog'), 'a failed connection keeps the dialog');
      await page.fill('#token', studio.token.slice(1));
      assert.equal(await page.textContent('#connect-status'), '', 'typing clears the status');

      await page.click('#open-web');
      await until(async () => (await opener.opened()).includes(`${studio.origin}/login`));

      await page.fill('#token', ` ${studio.token} `);
      await page.setChecked('#remember', true);
      await page.click('#save-token');
      await page.locator('#connect-dialog').waitFor({ state: 'hidden' });
      assert.equal(await page.textContent('#connection-text'), 'Project paired');
      assert.deepEqual(await options(page.locator('#model option')), ['Studio Small']);
      assert.equal(await page.inputValue('#token'), '', 'closing empties the token');

      // The remembered connection is restored by the next start of the page.
      await reload(page, shell);
      assert.equal(await page.textContent('#connection-text'), 'Project paired');
      await page.click('#connection');
      await page.locator('#connect-dialog[open]').waitFor();
      assert.equal(await page.inputValue('#workspace-server'), studio.origin);
      assert.ok(await page.locator('#workspace-server').evaluate((field) => field.readOnly));
      assert.deepEqual(await visible(page, ['token', 'remember', 'save-token', 'disconnect']),
        [false, false, false, true]);
      await page.click('#disconnect');
      await page.locator('#connect-dialog').waitFor({ state: 'hidden' });
      assert.equal(await page.textContent('#connection-text'), 'Connect Studio');
      assert.deepEqual(await options(page.locator('#model option')), ['Connect to load models']);

      await reload(page, shell);
      assert.equal(await page.textContent('#connection-text'), 'Connect Studio', 'nothing is remembered');
      assert.deepEqual(problems, []);
    });
  });

  test('a wrong token says where tokens come from; a server that dies mid-answer or is down says so', async () => {
    const own = await startStudio();
    try {
      await own.script('POST', '/api/complete', [streamed('Partial ', 'gate', 'rest.')]);
      await withWorkspace(browser, { env: opener.env }, async ({ page, problems }) => {
        await page.click('#connection');
        await page.locator('#connect-dialog[open]').waitFor();
        // The secret store has this platform's own name.
        assert.equal(await page.textContent('#remember-label'), 'Remember in this user\'s keyring');
        await page.fill('#workspace-server', own.origin);
        await page.fill('#token', 'x'.repeat(43));
        await page.click('#save-token');
        await page.locator('#connect-status.error').waitFor();
        const [said, hint] = (await page.textContent('#connect-status')).split('\n');
        assert.match(said, /invalid Studio token/);
        assert.equal(hint, 'Tokens come from Desktop & CLI in your Studio workspace: choose Open workspace '
          + 'sign-in, create a token there and paste it here.');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'token', 'the token is to change');
        await page.fill('#token', own.token);
        await page.click('#save-token');
        await page.locator('#connect-dialog').waitFor({ state: 'hidden' });

        // The server goes away while the answer streams: the pill says so, the partial answer stays
        // and the prompt can be sent again as it was.
        await page.fill('#prompt', 'Why?');
        await page.click('#send');
        // The reply is drawn as Markdown, which drops the paragraph's trailing space.
        await page.waitForFunction(() => document.querySelector('#messages .assistant .message-body')?.textContent.trim() === 'Partial');
        await own.stop();
        await waitUntilSettled(page);
        const [died, what] = (await page.textContent('#status')).split('\n');
        assert.match(died, new RegExp(`^The Studio server at ${own.origin} stopped answering\\. Post "${own.origin}/api/complete": `));
        assert.equal(what, 'The server may have restarted. Send the prompt again when it is back.');
        assert.equal(await page.textContent('#connection-text'), 'Studio unreachable');
        assert.equal(await page.inputValue('#prompt'), 'Why?');
        assert.ok(await page.isVisible('#send-again'));

        await page.focus('#send-again');
        await page.keyboard.press('Enter');
        await waitUntilSettled(page);
        assert.match(await page.textContent('#status'), new RegExp(`^Could not reach the Studio server at ${own.origin}\\. Post `));
        assert.match(await page.textContent('#status'), /\nCheck the Workspace URL and this computer's network connection/);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'prompt');
        assert.ok(await page.isVisible('#send-again'));
        assert.equal(await page.textContent('#connection-text'), 'Studio unreachable');
        assert.deepEqual(problems.filter((line) => !line.includes('Failed to load resource')), []);
      });
    } finally {
      await own.stop();
    }
  });

  test('a connection in flight keeps the dialog open; a failed one leaves the page unconnected', async () => {
    const routes = JSON.stringify([{ id: 'studio-large', name: 'Studio Large', location: 'Test', contextMax: 65536 }]);
    await studio.script('GET', '/api/models', [
      { json: [] },
      { contentType: 'application/json', steps: [{ gate: true }, { send: routes }] },
    ]);
    await withWorkspace(browser, { env: opener.env }, async ({ page, problems }) => {
      await page.click('#connection');
      await page.fill('#workspace-server', studio.origin);
      await page.fill('#token', studio.token);
      await page.click('#save-token');
      await page.locator('#connect-status.error').waitFor();
      assert.equal(await page.textContent('#connect-status'), 'Studio returned no model routes');
      assert.equal(await page.textContent('#connection-text'), 'Connect Studio');
      assert.ok(await page.isEnabled('#save-token'), 'the controls are enabled again');

      await page.click('#save-token');
      await page.locator('#connect-status:text("Connecting…")').waitFor();
      for (const id of ['workspace-server', 'token', 'remember', 'connect-close', 'open-web', 'save-token']) {
        assert.ok(await page.isDisabled(`#${id}`), `${id} is disabled while connecting`);
      }
      assert.equal(await page.getAttribute('#app', 'aria-busy'), 'true');
      await page.keyboard.press('Escape');
      assert.ok(await page.isVisible('#connect-dialog'), 'Escape does not close the dialog while connecting');

      await studio.gate();
      await page.locator('#connect-dialog').waitFor({ state: 'hidden' });
      await waitUntilSettled(page);
      assert.equal(await page.textContent('#connection-text'), 'Project paired');
      assert.deepEqual(await options(page.locator('#model option')), ['Studio Large']);
      assert.deepEqual(problems, []);
    });
    await studio.script('GET', '/api/models', []);
  });

  test('a remembered connection is kept sealed on disk and comes back after a restart', async () => {
    const config = await tempDir('kept-config');
    try {
      let kept = config;
      await withWorkspace(browser, { env: opener.env, config }, async ({ page, problems, shell }) => {
        kept = configOf(shell);
        await page.click('#connection');
        await page.fill('#workspace-server', studio.origin);
        await page.fill('#token', studio.token);
        await page.setChecked('#remember', true);
        await page.click('#save-token');
        await page.locator('#connect-dialog').waitFor({ state: 'hidden' });
        assert.equal(await page.textContent('#connection-text'), 'Project paired');
        assert.deepEqual(problems, []);
      });
      const sealed = await readFile(path.join(kept, 'TavixAI', 'desktop-token.dpapi'));
      const ours = path.join(kept, 'TavixAI');
      for (const name of await readdir(ours, { recursive: true })) {
        const file = path.join(ours, name);
        if (!(await stat(file)).isFile()) continue;
        assert.ok(!(await readFile(file)).includes(studio.token), `${name} holds the token in the clear`);
      }
      assert.ok(sealed.length > 0);

      await withWorkspace(browser, { env: opener.env, config }, async ({ page, problems }) => {
        assert.equal(await page.textContent('#connection-text'), 'Project paired');
        assert.deepEqual(await options(page.locator('#model option')), ['Studio Small']);
        await page.click('#connection');
        await page.locator('#connect-dialog[open]').waitFor();
        assert.equal(await page.inputValue('#workspace-server'), studio.origin);
        await page.click('#disconnect');
        await page.locator('#connect-dialog').waitFor({ state: 'hidden' });
        assert.deepEqual(problems, []);
      });
      await withWorkspace(browser, { env: opener.env, config }, async ({ page }) => {
        assert.equal(await page.textContent('#connection-text'), 'Connect Studio', 'nothing is remembered');
      });
    } finally {
      await rm(config, { recursive: true, force: true });
    }
  });
});
