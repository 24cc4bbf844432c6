// The page driven from the keyboard in a small window (1024 x 640): the explorer tree with one
// Tab stop, the focus kept through every redraw, dialogs that take, keep and give back the
// focus, errors next to what caused them, and a layout in which only the lists scroll.

import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makeTree, tempDir, waitUntilSettled, withWorkspace } from './harness.mjs';

const small = { width: 1024, height: 640 };

function lines(from, to, prefix = 'line ') {
  let out = '';
  for (let i = from; i <= to; i += 1) out += `${prefix}${i}\n`;
  return out;
}

// What has the focus: its id, its tree key or its text, enough to tell controls apart.
function focused(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return 'body';
    if (element.id) return `#${element.id}`;
    if (element.dataset.focusKey) return `item:${element.dataset.focusKey}`;
    return `${element.localName}:${element.getAttribute('aria-label') || element.textContent.trim()}`;
  });
}

async function press(page, ...keys) {
  for (const key of keys) await page.keyboard.press(key);
}

async function waitForFocus(page, expected) {
  await page.waitForFunction((want) => {
    const element = document.activeElement;
    const key = element?.dataset?.focusKey ? `item:${element.dataset.focusKey}` : '';
    return key === want || (element?.id && `#${element.id}` === want);
  }, expected, { timeout: 5_000 }).catch(() => {});
  assert.equal(await focused(page), expected);
}

// Edit mode with every file-operation field open.
async function editMode(page) {
  await page.selectOption('#mode', 'edit');
  await page.evaluate(() => {
    for (const details of document.querySelectorAll('#new-file-fields details')) details.open = true;
  });
}

async function statusOf(page, id) {
  return page.locator(`#${id}`).evaluate((line) => ({
    text: line.textContent, error: line.classList.contains('error'),
  }));
}

describe('keyboard and focus', () => {
  let browser;
  let scratch;
  let project;
  before(async () => {
    browser = await launchBrowser();
    scratch = await tempDir('keyboard');
    project = path.join(scratch, 'shop');
    const files = {
      'src/app.go': lines(1, 40),
      'src/util/strings.go': 'package util\n\nfunc Trim(s string) string { return s }\n',
      'README.md': '# Shop\nThe widget store.\n',
      'old.txt': 'bye\n',
      'server.log': lines(1, 3000, 'request '),
      [`docs/${'a-very-long-file-name-that-cannot-fit-in-the-explorer-column'.repeat(2)}.md`]: 'long\n',
    };
    for (let i = 1; i <= 120; i += 1) files[`many/f${String(i).padStart(3, '0')}.txt`] = `file ${i}\n`;
    await makeTree(project, files);
  });
  after(async () => {
    await browser?.close();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test('the explorer is one Tab stop with arrow keys, Home, End and type-ahead', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.setViewportSize(small);
      await page.focus('#filter');
      await press(page, 'Tab');
      await waitForFocus(page, 'item:docs');
      assert.equal(await page.getAttribute('#file-tree', 'role'), 'tree');
      // Folders announce their open state; files their selection.
      assert.equal(await page.getAttribute('#files .file[title="docs"]', 'aria-expanded'), 'false');
      assert.equal(await page.getAttribute('#files .file[title="README.md"]', 'aria-selected'), 'false');
      assert.equal(await page.getAttribute('#files .file[title="README.md"]', 'aria-expanded'), null);
      await press(page, 'Tab');
      assert.ok(!(await focused(page)).startsWith('item:'), 'one Tab leaves the tree');
      await press(page, 'Shift+Tab');
      await waitForFocus(page, 'item:docs');

      await press(page, 'ArrowDown', 'ArrowDown');
      await waitForFocus(page, 'item:src');
      await press(page, 'End');
      await waitForFocus(page, 'item:server.log');
      await press(page, 'Home');
      await waitForFocus(page, 'item:docs');
      await press(page, 'r', 'e');
      await waitForFocus(page, 'item:README.md');
      await page.waitForTimeout(800);
      await press(page, 'o');
      await waitForFocus(page, 'item:old.txt');

      // Space selects the file and the focus stays on it through the redraw.
      await press(page, 'Space');
      await page.locator('#files .file[title="old.txt"][aria-selected="true"]').waitFor();
      await waitForFocus(page, 'item:old.txt');
      assert.equal(await page.textContent('#preview-path'), 'old.txt');

      // Right opens a folder in place, then enters it; Left goes back up and closes it.
      await press(page, 'Home', 'ArrowDown', 'ArrowDown');
      await waitForFocus(page, 'item:src');
      await press(page, 'ArrowRight');
      await page.locator('#files .file[title="src"][aria-expanded="true"]').waitFor();
      assert.equal(await page.getAttribute('#files .file[title="src/app.go"]', 'aria-level'), '2');
      await waitForFocus(page, 'item:src');
      await press(page, 'ArrowRight');
      await waitForFocus(page, 'item:src/util');
      await press(page, 'ArrowLeft');
      await waitForFocus(page, 'item:src');
      await press(page, 'ArrowLeft');
      await page.locator('#files .file[title="src"][aria-expanded="false"]').waitFor();
      assert.equal(await page.locator('#files .file[title="src/app.go"]').count(), 0);

      // Enter lists a folder; the focus moves to the new listing, then follows the breadcrumbs.
      await press(page, 'ArrowUp');
      await waitForFocus(page, 'item:many');
      await press(page, 'Enter');
      await waitForFocus(page, 'item:many/f001.txt');
      assert.equal(await page.textContent('#breadcrumbs'), 'Root/many');
      assert.equal(await page.locator('#file-tree [tabindex="0"]').count(), 1);
      await page.focus('#breadcrumbs button:text("Root")');
      await press(page, 'Enter');
      await page.locator('#files .file[title="README.md"]').waitFor();
      await waitForFocus(page, 'item:crumb:.');
      assert.deepEqual(problems, []);
    });
  });

  test('removing a selection keeps the focus in the context list', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.setViewportSize(small);
      for (const name of ['README.md', 'old.txt']) {
        await page.click(`#files .file[title="${name}"]`);
        await page.locator(`#files .file[title="${name}"][aria-selected="true"]`).waitFor();
      }
      await page.focus('#selection button[aria-label="Remove README.md from context"]');
      await press(page, 'Enter');
      await page.locator('#selection button[aria-label="Remove README.md from context"]')
        .waitFor({ state: 'detached' });
      assert.equal(await focused(page), 'item:remove:old.txt', 'the same button of the next row');
      await page.focus('#selection button[aria-label="Remove old.txt from context"]');
      await press(page, 'Enter');
      await page.locator('#context-empty').waitFor();
      assert.ok((await focused(page)).startsWith('item:'), 'the focus went to the explorer tree');
      assert.deepEqual(problems, []);
    });
  });

  test('the search dialog takes the focus, closes on one Escape and gives the focus back', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.setViewportSize(small);
      await page.focus('#search-project');
      await press(page, 'Enter');
      await waitForFocus(page, '#search-query');
      await page.keyboard.type('widget');
      await press(page, 'Escape');
      assert.ok(!(await page.locator('#search-dialog').evaluate((d) => d.open)), 'one Escape closes');
      await waitForFocus(page, '#search-project');

      // A range's button keeps the focus while its range is added and removed.
      await page.fill('#prompt', 'fix the Trim helper in strings.go');
      await page.focus('#find-context');
      await press(page, 'Enter');
      await waitForFocus(page, '#search-query');
      await press(page, 'Enter');
      await page.locator('#search-status:text("suggested range")').waitFor();
      const use = page.locator('.search-actions button[data-range="src/util/strings.go:1-3"]');
      await use.focus();
      await press(page, 'Enter');
      await page.locator('.search-actions button[data-range]:text("Selected")').waitFor();
      assert.ok(await use.evaluate((button) => button === document.activeElement));
      assert.equal(await use.getAttribute('aria-label'), 'Selected src/util/strings.go:1-3');
      await press(page, 'Enter');
      await page.locator('.search-actions button[data-range]:text("Use lines")').waitFor();
      assert.ok(await use.evaluate((button) => button === document.activeElement));

      // Tab stays inside the dialog.
      const stops = await page.evaluate(() => document
        .querySelectorAll('#search-dialog button:not([hidden]), #search-dialog input').length);
      for (let i = 0; i < stops + 2; i += 1) {
        await press(page, 'Tab');
        assert.ok(await page.evaluate(
          () => document.getElementById('search-dialog').contains(document.activeElement)));
      }
      // Done, another way out, gives the focus back as well.
      await page.focus('#search-done');
      await press(page, 'Enter');
      assert.ok(!(await page.locator('#search-dialog').evaluate((d) => d.open)));
      await waitForFocus(page, '#find-context');
      assert.deepEqual(problems, []);
    });
  });

  test('a file too large to take whole is marked and leads to the search for its lines', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.setViewportSize(small);
      const large = page.locator('#files .file[title^="server.log"]');
      assert.equal(await large.locator('.file-badge').textContent(), 'lines only');
      assert.match(await large.getAttribute('title'), /too large to select whole/);
      assert.equal(await page.locator('#files .file[title="README.md"] .file-badge').count(), 0);
      await large.focus();
      await press(page, 'Enter');
      // The dialog is limited to that file: it shows its first lines, numbered, to pick from.
      await waitForFocus(page, '#lines-from');
      assert.equal(await page.textContent('#search-title'), 'Choose lines');
      assert.equal(await page.textContent('#lines-file'), 'server.log');
      assert.match(await page.textContent('#search-status'), /^server\.log is larger than 24,576 bytes/);
      await page.locator('#lines-view:not([hidden])').waitFor();
      assert.deepEqual((await page.textContent('#lines-view')).split('\n').slice(0, 2), [' 1  request 1', ' 2  request 2']);
      // More than 160 lines is refused; a range by number is shown, then used.
      await page.fill('#lines-from', '100');
      await page.fill('#lines-to', '300');
      await press(page, 'Enter');
      assert.equal(await page.textContent('#search-status'), 'Choose a first and a last line, at most 160 lines apart.');
      await page.fill('#lines-to', '104');
      await press(page, 'Enter');
      await page.locator('#lines-view:text("104  request 104")').waitFor();
      await page.focus('#lines-use');
      await press(page, 'Enter');
      await page.locator('#selection button:text("server.log:100-104")').waitFor();
      assert.ok(!(await page.locator('#search-dialog').evaluate((d) => d.open)));
      assert.equal(await page.getAttribute('#files .file[title^="server.log"]', 'aria-selected'), 'true');

      // Searching in it lists its own matches only.
      await page.click('#files .file[title^="server.log"]');
      await page.click('#files .file[title^="server.log"]');
      await page.locator('#search-dialog[open]').waitFor();
      await page.fill('#search-query', 'request 2999');
      await press(page, 'Enter');
      await page.locator('#search-status:text("1 match.")').waitFor();
      await page.click('.search-actions button[aria-label="Use lines around server.log:2999"]');
      await page.locator('#selection button:text("server.log:2993-3000")').waitFor();

      // Lines marked in the preview become the selection.
      await page.evaluate(() => {
        const text = document.getElementById('preview-text').firstChild;
        const start = text.data.indexOf('request 2995');
        const end = text.data.indexOf('request 2997') + 4;
        getSelection().setBaseAndExtent(text, start, text, end);
      });
      await page.locator('#preview-use-lines:not([hidden])').waitFor();
      assert.equal(await page.getAttribute('#preview-use-lines', 'aria-label'), 'Use lines 2995-2997 of server.log');
      await page.focus('#preview-use-lines');
      await press(page, 'Enter');
      await page.locator('#selection button:text("server.log:2995-2997")').waitFor();
      assert.equal(await page.textContent('#preview-path'), 'server.log:2995-2997');
      assert.deepEqual(problems, []);
    });
  });

  test('the review dialog focuses its first file, keeps Tab inside and gives the focus back', async () => {
    const own = path.join(scratch, `review-${Date.now()}`);
    await makeTree(own, { 'app.py': 'print(1)\n', 'old.txt': 'bye\n', 'keep.txt': 'k\n' });
    await withWorkspace(browser, { project: own }, async ({ page, problems }) => {
      await page.setViewportSize(small);
      const stage = async (move) => {
        await editMode(page);
        await page.fill('#move-files', move);
        await page.focus('#send');
        await press(page, 'Enter');
        await page.locator('#review-dialog[open]').waitFor();
      };
      await stage('app.py:main.py');
      await waitForFocus(page, 'item:review-file:main.py');
      const count = await page.evaluate(() => [...document.querySelectorAll(
        '#review-dialog :is(button, select, input, textarea)')]
        .filter((control) => !control.disabled && control.checkVisibility()).length + 1);  // + the diff
      for (let i = 0; i < count; i += 1) await press(page, 'Tab');
      await waitForFocus(page, 'item:review-file:main.py');
      await press(page, 'Shift+Tab', 'Shift+Tab');
      assert.equal(await focused(page), '#review-apply', 'Shift+Tab wraps from the first control to the last');
      // Escape rejects the proposal once the user confirms it.
      page.on('dialog', (dialog) => dialog.accept().catch(() => {}));
      await press(page, 'Escape');
      await page.locator('#review-dialog').waitFor({ state: 'hidden' });
      await waitUntilSettled(page);
      // Rejected, the move is still typed, so Send (the opener) takes the focus back.
      await waitForFocus(page, '#send');

      // Applied, the move field is emptied and Send disabled: the prompt is the next sensible
      // control.
      await stage('app.py:main.py');
      await page.focus('#review-apply');
      await press(page, 'Enter');
      await page.locator('#review-dialog').waitFor({ state: 'hidden' });
      await waitUntilSettled(page);
      assert.ok(await page.isDisabled('#send'));
      await waitForFocus(page, '#prompt');
      await page.focus('#undo');
      await press(page, 'Enter');
      await page.locator('#review-dialog[open]').waitFor();
      await waitUntilSettled(page).catch(() => {});
      assert.notEqual(await focused(page), '#review-close');
      await press(page, 'Escape');
      await page.locator('#review-dialog').waitFor({ state: 'hidden' });
      await waitForFocus(page, '#undo');
      assert.deepEqual(problems, []);
    });
  });

  test('errors show next to their cause with what to do, and the next success clears them', async () => {
    const own = path.join(scratch, `errors-${Date.now()}`);
    await makeTree(own, { 'gone/a.txt': 'a\n', 'kept/b.txt': 'b\n' });
    // No display for the shell: the folder picker answers with its error.
    await withWorkspace(browser, { project: own, env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined } },
      async ({ page, problems }) => {
        await page.setViewportSize(small);
        // Without a picker the folder is typed instead: no error anywhere.
        await page.click('#choose');
        await page.locator('#folder-dialog[open]').waitFor();
        await press(page, 'Escape');
        await waitForFocus(page, '#choose');
        assert.deepEqual(await statusOf(page, 'explorer-status'), { text: '', error: false });
        assert.equal(await page.textContent('#status'), '', 'nothing under the composer');

        await rm(path.join(own, 'gone'), { recursive: true });
        await page.click('#files .file[title="gone"]');
        await page.locator('#explorer-status:text("gone")').waitFor();
        assert.ok((await statusOf(page, 'explorer-status')).error);
        await page.click('#files .file[title="kept"]');
        await page.locator('#files .file[title="kept/b.txt"]').waitFor();
        assert.deepEqual(await statusOf(page, 'explorer-status'), { text: '', error: false });
        assert.ok(await page.isHidden('#explorer-status'));

        // A removal the back end refuses: its text is kept, with what to do after it.
        await editMode(page);
        await page.fill('#remove-files', 'kept/b?.txt');
        await page.click('#send');
        await page.locator('#status.error').waitFor();
        const refused = await statusOf(page, 'status');
        assert.match(refused.text, new RegExp('^enter distinct project-relative move and removal paths: '
          + 'invalid relative path for a new file: "kept/b\\?\\.txt"\n'));
        assert.match(refused.text, /Check the lines under Move files and Remove files/);

        // A move into a folder that does not exist.
        await page.fill('#remove-files', '');
        await page.fill('#move-files', 'kept/b.txt:nowhere/b.txt');
        await page.evaluate(() => { document.getElementById('status').textContent = ''; });
        await page.click('#send');
        await page.locator('#status.error').waitFor();
        assert.deepEqual((await statusOf(page, 'status')).text.split('\n'), [
          '"nowhere/b.txt" needs an existing regular parent directory',
          'The folder in this path does not exist in the project (or is a link): check the path, '
            + 'or create the folder first.',
        ]);
        assert.deepEqual(problems, []);
      });
  });

  test('Enter goes into a folder and Backspace or Left on the first level goes back up', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.setViewportSize(small);
      await page.focus('#filter');
      await press(page, 'Tab');
      await waitForFocus(page, 'item:docs');
      await press(page, 'ArrowDown', 'ArrowDown', 'Enter');
      await waitForFocus(page, 'item:src/util');
      await press(page, 'Enter');
      await waitForFocus(page, 'item:src/util/strings.go');
      await press(page, 'Backspace');
      await waitForFocus(page, 'item:src/util');
      await press(page, 'ArrowLeft');
      await waitForFocus(page, 'item:src');
      assert.equal(await page.getAttribute('#breadcrumbs button:last-of-type', 'title'), 'Root of the project');
      // At the root there is nothing above: the keys change nothing.
      await press(page, 'Backspace', 'ArrowLeft');
      await waitForFocus(page, 'item:src');
      assert.deepEqual(problems, []);
    });
  });

  test('shortcuts: help, the file finder, project search, the prompt and the skip link', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.setViewportSize(small);
      // The skip link is the first Tab stop and leads to the prompt.
      await page.evaluate(() => document.activeElement?.blur());
      await press(page, 'Tab');
      await waitForFocus(page, '#skip-to-prompt');
      assert.ok(await page.isVisible('#skip-to-prompt'), 'shown while focused');
      await press(page, 'Enter');
      await waitForFocus(page, '#prompt');

      // "?" in a text field is text; F1 opens the help there too.
      await press(page, '?');
      assert.equal(await page.inputValue('#prompt'), '?');
      await page.fill('#prompt', '');
      await press(page, 'F1');
      await page.locator('#shortcuts-dialog[open]').waitFor();
      await waitForFocus(page, '#shortcuts-done');
      assert.match(await page.textContent('#shortcuts-dialog'), /Ctrl\+P.*Open a file of the project by name/);
      await press(page, 'Escape');
      await waitForFocus(page, '#prompt');
      await page.focus('#reload');
      await press(page, '?');
      await page.locator('#shortcuts-dialog[open]').waitFor();
      await press(page, 'Enter');
      await waitForFocus(page, '#reload');

      // Ctrl+P finds a file by name and shows it in the preview, which takes the focus.
      await press(page, 'Control+p');
      await page.locator('#quick-open-dialog[open]').waitFor();
      await waitForFocus(page, '#quick-open-query');
      await press(page, 'Enter');
      assert.equal(await page.textContent('#quick-open-status'), 'Type part of a file name.');
      await page.keyboard.type('strings');
      await press(page, 'Enter');
      await page.locator('#quick-open-results button').first().waitFor();
      assert.deepEqual(await page.locator('#quick-open-results button').evaluateAll((nodes) => nodes.map((n) => n.textContent)),
        ['src/util/strings.go']);
      await press(page, 'Tab', 'Tab');
      await waitForFocus(page, 'button:src/util/strings.go');
      await press(page, 'Enter');
      await page.locator('#preview-path:text-is("src/util/strings.go")').waitFor();
      await waitForFocus(page, '#preview-text');

      // Ctrl+Shift+F opens the project search; Ctrl+K goes to the prompt.
      await press(page, 'Control+Shift+F');
      await page.locator('#search-dialog[open]').waitFor();
      assert.equal(await page.textContent('#search-title'), 'Search project');
      await waitForFocus(page, '#search-query');
      await press(page, 'Escape');
      await waitForFocus(page, '#preview-text');
      await press(page, 'Control+k');
      await waitForFocus(page, '#prompt');
      assert.deepEqual(problems, []);
    });
  });

  test('in a small window the review dialog keeps its actions in view over a long diff', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.setViewportSize(small);
      await editMode(page);
      await page.fill('#remove-files', 'server.log');
      await page.click('#send');
      await page.locator('#review-dialog[open]').waitFor();
      for (const id of ['review-apply', 'review-reject']) {
        const box = await page.locator(`#${id}`).boundingBox();
        assert.ok(box && box.y >= 0 && box.y + box.height <= small.height, `${id} is in view: ${JSON.stringify(box)}`);
      }
      // Scrolled to the end of the dialog, they are still there.
      await page.locator('#review-dialog').evaluate((dialog) => { dialog.scrollTop = dialog.scrollHeight; });
      const apply = await page.locator('#review-apply').boundingBox();
      assert.ok(apply.y + apply.height <= small.height);
      await page.click('#review-reject');
      await page.locator('#review-dialog:not([open])').waitFor({ state: 'attached' });
      assert.deepEqual(problems, []);
    });
  });

  test('in a small window only the lists scroll and the columns can be resized', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.setViewportSize(small);
      await page.click('#files .file[title="many"]');
      await page.locator('#files .file[title="many/f120.txt"]').waitFor();
      await page.focus('#files .file[title="many/f001.txt"]');
      await press(page, 'End');
      await waitForFocus(page, 'item:many/f120.txt');
      const layout = await page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        return {
          explorerScrolled: document.querySelector('.explorer').scrollTop,
          listScrolled: document.getElementById('files').scrollTop,
          actionsTop: box('project-actions').top,
          filterBottom: box('filter').bottom,
          lastBottom: document.activeElement.getBoundingClientRect().bottom,
          height: window.innerHeight,
        };
      });
      assert.equal(layout.explorerScrolled, 0);
      assert.ok(layout.listScrolled > 0, 'the list scrolled');
      assert.ok(layout.actionsTop > 0 && layout.filterBottom < layout.height, 'the actions stay in view');
      assert.ok(layout.lastBottom <= layout.height, 'the focused item is in view');

      // Long names end in an ellipsis and carry their full path as a tooltip.
      await page.click('#breadcrumbs button:text("Root")');
      await page.click('#files .file[title="docs"]');
      const long = page.locator('#files .file[title^="docs/a-very-long"]');
      await long.waitFor();
      const name = await long.locator('.file-name').evaluate((element) => ({
        cut: element.scrollWidth > element.clientWidth,
        overflow: getComputedStyle(element).textOverflow,
      }));
      assert.deepEqual(name, { cut: true, overflow: 'ellipsis' });
      assert.equal(await long.getAttribute('title'),
        `docs/${'a-very-long-file-name-that-cannot-fit-in-the-explorer-column'.repeat(2)}.md`);

      // A long preview leaves the selections and the preview's name whole: only its text scrolls.
      await page.click('#breadcrumbs button:text("Root")');
      await page.click('#files .file[title="src"]');
      await page.click('#files .file[title="src/app.go"]');
      await page.locator('#preview-path:text("src/app.go")').waitFor();
      const contextFits = await page.evaluate(() => {
        const whole = (id) => {
          const element = document.getElementById(id);
          return element.clientHeight >= element.scrollHeight;
        };
        return { selection: whole('selection'), name: whole('preview-path'), text: whole('preview-text') };
      });
      assert.deepEqual(contextFits, { selection: true, name: true, text: false });

      // Edit mode leaves the thread room in a small window.
      await editMode(page);
      const thread = await page.evaluate(() => document.getElementById('thread').getBoundingClientRect().height);
      assert.ok(thread >= 300, `the thread keeps ${thread}px`);

      // The columns follow the window and their splitters, by keyboard too; the width holds
      // through later listings.
      const columnWidth = (selector) => page.evaluate(
        (which) => Math.round(document.querySelector(which).getBoundingClientRect().width), selector);
      const width = () => columnWidth('.explorer');
      const before = await width();
      await page.focus('#explorer-splitter');
      await press(page, 'ArrowRight', 'ArrowRight');
      assert.equal(await width(), before + 32);
      assert.equal(await page.getAttribute('#explorer-splitter', 'aria-valuenow'), String(before + 32));
      await page.click('#reload');
      await page.locator('#files .file').first().waitFor();
      assert.equal(await width(), before + 32);
      const context = () => columnWidth('.context');
      const contextBefore = await context();
      await page.focus('#context-splitter');
      await press(page, 'ArrowLeft');
      assert.equal(await context(), contextBefore + 16);
      await page.setViewportSize({ width: 1600, height: 900 });
      assert.equal(await width(), before + 32, 'a chosen width stays');
      assert.deepEqual(problems, []);
    });
  });
});
