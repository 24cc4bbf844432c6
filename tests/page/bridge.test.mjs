// The page's bridge in the browser shell: the start-up token leaves the address at once, calls
// keep working, failures reject with the bare error text, and no other page can frame the
// workbench.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, withWorkspace } from './harness.mjs';

describe('page bridge', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test('takes the token out of the address and still calls with it', async () => {
    await withWorkspace(browser, {}, async ({ page, shell, problems }) => {
      const token = new URL(shell.url).hash.slice('#token='.length);
      assert.equal(await page.evaluate(() => location.hash), '');
      assert.ok(!page.url().includes(token), page.url());
      assert.equal(await page.evaluate(() => history.state), null);

      assert.deepEqual(await page.evaluate(() => window.tavix.desktop.State()), { folder: '', note: '' });
      const refusal = await page.evaluate(() => window.tavix.desktop.Browse('').then(() => 'resolved', (error) => error));
      assert.equal(refusal, 'open a project first');
      assert.deepEqual(problems, []);
    });
  });

  test('a reload of the tab keeps working with the token it kept, and nothing outlives the tab', async () => {
    await withWorkspace(browser, {}, async ({ page, shell, problems }) => {
      const token = new URL(shell.url).hash.slice('#token='.length);
      await page.reload();
      await page.locator('#app[aria-busy="false"]').waitFor({ state: 'attached' });
      assert.deepEqual(await page.evaluate(() => window.tavix.desktop.State()), { folder: '', note: '' });
      assert.equal(await page.evaluate(() => location.hash), '');
      assert.deepEqual(await page.evaluate(() => ({ ...localStorage })), {}, 'nothing in persistent storage');
      assert.equal(await page.evaluate(() => sessionStorage.getItem('tavix-token')), token);
      // Another tab starts without it.
      const other = await browser.context.newPage();
      try {
        await other.goto(new URL(shell.url).origin + '/');
        assert.equal(await other.evaluate(() => sessionStorage.getItem('tavix-token')), null);
      } finally {
        await other.close();
      }
      assert.deepEqual(problems, []);
    });
  });

  test('cannot be framed by another page', async () => {
    await withWorkspace(browser, {}, async ({ shell }) => {
      const framer = await browser.context.newPage();
      try {
        await framer.setContent(`<iframe src="${shell.url}"></iframe>`, { waitUntil: 'load' });
        const frame = framer.frames().find((f) => f !== framer.mainFrame());
        assert.ok(frame, 'the frame exists');
        assert.equal(await frame.$('#app'), null, 'the workbench page must not load inside a frame');
      } finally {
        await framer.close();
      }
    });
  });
});
