// Replies as Markdown in the real browser shell against the Studio test double: the elements a
// reply becomes while it streams and once whole, the Copy button of a code block, links that open
// in the user's browser, and a hostile reply that stays inert.

import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makeTree, tempDir, waitUntilSettled, withWorkspace } from './harness.mjs';
import { connectPage, fakeOpener, startStudio, streamed, until } from './studio-double.mjs';

const reply = (page) => page.locator('#messages .message.assistant .message-body').last();

describe('replies as Markdown', () => {
  let browser;
  let studio;
  let scratch;
  let opener;
  let project;
  before(async () => {
    browser = await launchBrowser();
    studio = await startStudio();
    scratch = await tempDir('markdown');
    opener = await fakeOpener(scratch);
    project = path.join(scratch, 'repo');
    await makeTree(project, { 'app.py': 'print(1)\n' });
    await studio.script('GET', '/api/models', []);
  });
  after(async () => {
    await browser?.close();
    await studio?.stop();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  function connected(run) {
    return withWorkspace(browser, { project, env: opener.env }, async (workspace) => {
      await connectPage(workspace.page, studio);
      await run(workspace);
    });
  }

  async function ask(page, prompt) {
    await page.fill('#prompt', prompt);
    await page.click('#send');
  }

  test('a reply streams in as Markdown; finished blocks are drawn once', async () => {
    await studio.script('POST', '/api/complete', [streamed(
      '# Plan\n\nFirst **bold** and *soft* with `x = 1`.\n\n', 'gate',
      '- one\n- two\n\n```python\nprint(1)\n', 'gate',
      'print(2)\n```\n\n1. first\n2. second\n',
    )]);
    await connected(async ({ page, problems }) => {
      await ask(page, 'Explain app.py');
      const body = reply(page);
      await body.locator('p').first().waitFor();
      await studio.gate();
      // An unfinished code block shows what has arrived.
      await body.locator('.code-block code:text-is("print(1)")').waitFor();
      await studio.gate();
      await waitUntilSettled(page);

      assert.deepEqual(await body.locator('h3').allTextContents(), ['Plan']);
      assert.deepEqual(await body.locator('strong').allTextContents(), ['bold']);
      assert.deepEqual(await body.locator('em').allTextContents(), ['soft']);
      assert.deepEqual(await body.locator('p code').allTextContents(), ['x = 1']);
      assert.deepEqual(await body.locator('ul > li').allTextContents(), ['one', 'two']);
      assert.deepEqual(await body.locator('ol > li').allTextContents(), ['first', 'second']);
      assert.deepEqual(await body.locator('.code-language').allTextContents(), ['python']);
      assert.deepEqual(await body.locator('.code-block pre').allTextContents(), ['print(1)\nprint(2)']);
      assert.deepEqual(problems, []);
    });
  });

  test('the streaming view keeps finished blocks as they are', async () => {
    await studio.script('POST', '/api/complete', [streamed(
      'First paragraph.\n\nSecond', 'gate', ' paragraph grows.', 'gate', '\n\nThird.\n',
    )]);
    await connected(async ({ page, problems }) => {
      await ask(page, 'Explain app.py');
      const body = reply(page);
      await body.locator('p:text-is("Second")').waitFor();
      await page.evaluate(() => {
        window.firstParagraph = document.querySelector('#messages .message.assistant .message-body p');
      });
      await studio.gate();
      await body.locator('p:text-is("Second paragraph grows.")').waitFor();
      assert.equal(await page.evaluate(() => window.firstParagraph.isConnected
        && window.firstParagraph.textContent === 'First paragraph.'), true, 'the first block was not drawn again');
      await studio.gate();
      await waitUntilSettled(page);
      assert.deepEqual(await body.locator('p').allTextContents(),
        ['First paragraph.', 'Second paragraph grows.', 'Third.']);
      assert.deepEqual(problems, []);
    });
  });

  test('Copy puts the code of its block on the clipboard', async () => {
    await studio.script('POST', '/api/complete', [streamed('```go\nfmt.Println("hi")\n```\n')]);
    await connected(async ({ page, problems }) => {
      await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], {
        origin: new URL(page.url()).origin,
      });
      await ask(page, 'Show code');
      await waitUntilSettled(page);
      const copy = reply(page).locator('button.code-copy');
      assert.equal(await copy.getAttribute('aria-label'), 'Copy go code');
      await copy.click();
      await reply(page).locator('button.code-copy:text-is("Copied")').waitFor();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'fmt.Println("hi")');
      assert.deepEqual(problems, []);
    });
  });

  test('a hostile reply stays inert: no element, attribute or request of its own', async () => {
    const hostile = [
      '<img src="https://images.example.net/a.png" onerror="window.injected=1">',
      '<script>window.injected=2</script><b onclick="x()">bold</b>',
      '',
      '[run](javascript:window.injected=3) [data](data:text/html;base64,PHNjcmlwdD4=)',
      '[vb](vbscript:msgbox) [file](file:///etc/passwd) [rel](/bridge/call) [cred](https://u:p@evil.example/)',
      '![pixel](https://tracker.example.com/p.gif) ![inline](data:image/png;base64,iVBORw0KGgo=)',
      '<https://auto.example.org/x> [ref][r] [web](https://docs.example.com/page?q=1)',
      '',
      '[r]: https://ref.example.org/track "title"',
      '',
      '<iframe src="https://frame.example.com"></iframe>',
      '<style>body{display:none}</style>',
      '```html" onmouseover="window.injected=4',
      '<img src=x onerror=alert(1)>',
      '```',
    ].join('\n');
    await studio.script('POST', '/api/complete', [streamed(hostile.slice(0, 200), hostile.slice(200))]);
    await connected(async ({ page, problems, shell }) => {
      const origin = new URL(shell.url).origin;
      const elsewhere = [];
      page.on('request', (request) => {
        if (new URL(request.url()).origin !== origin) elsewhere.push(request.url());
      });
      await ask(page, 'Anything');
      await waitUntilSettled(page);
      const body = reply(page);

      // Only the page's own elements, and no attribute but the page's own.
      const made = await body.evaluate((element) => {
        const allowed = new Set(['class', 'href', 'title', 'type', 'aria-label', 'start']);
        const tags = new Set();
        const attributes = new Set();
        for (const node of element.querySelectorAll('*')) {
          tags.add(node.localName);
          for (const attribute of node.attributes) if (!allowed.has(attribute.name)) attributes.add(attribute.name);
        }
        return { tags: [...tags].sort(), attributes: [...attributes] };
      });
      assert.deepEqual(made.attributes, []);
      for (const tag of made.tags) {
        assert.ok(['p', 'a', 'span', 'code', 'pre', 'div', 'button', 'br'].includes(tag), `unexpected <${tag}>`);
      }
      assert.equal(await page.evaluate(() => window.injected), undefined);
      assert.match(await body.textContent(), /<script>window\.injected=2<\/script>/, 'raw HTML is shown as text');

      // Links: only web addresses without credentials are links, and none points the page anywhere.
      const links = await body.locator('a').evaluateAll((anchors) => anchors.map((a) => [a.textContent, a.getAttribute('href'), a.title]));
      assert.deepEqual(links, [
        ['https://auto.example.org/x', '#', 'https://auto.example.org/x'],
        ['ref', '#', 'https://ref.example.org/track'],
        ['web', '#', 'https://docs.example.com/page?q=1'],
      ]);
      assert.equal(await body.locator('.code-language').textContent(), 'html"');

      await body.locator('a:text-is("web")').click();
      await until(async () => (await opener.opened()).includes('https://docs.example.com/page?q=1'));
      assert.match(await body.textContent(), /\[run\]\(javascript:window\.injected=3\)/, 'a script address is no link');
      await body.locator('span:text-is("cred")').click();
      assert.equal(page.url().startsWith(origin), true, 'the page stays where it is');
      assert.deepEqual((await opener.opened()).filter((url) => !url.startsWith('https://docs.example.com')), []);
      assert.deepEqual(elsewhere, []);
      assert.deepEqual(problems, []);
    });
  });
});
