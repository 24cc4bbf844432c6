// The explorer, the context panel and the search dialog against the real browser shell: folder
// and Git-changes listings, selecting files and ranges, previews, project search, the context
// finder and changed lines.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { rm, writeFile } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makeTree, tempDir, withWorkspace } from './harness.mjs';

const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((node) => node.textContent));

function git(dir, ...args) {
  execFileSync('git', ['-c', 'user.name=Test', '-c', 'user.email=test@example.com',
    '-c', 'init.defaultBranch=main', ...args], { cwd: dir, stdio: 'ignore' });
}

function lines(from, to, prefix = 'line ') {
  let out = '';
  for (let i = from; i <= to; i += 1) out += `${prefix}${i}\n`;
  return out;
}

async function statusLine(page, id = 'status') {
  return page.locator(`#${id}`).evaluate((line) => ({ text: line.textContent, error: line.classList.contains('error') }));
}

async function selections(page) {
  return texts(page.locator('#selection .selection-row button:first-child'));
}

describe('explorer, context and search', () => {
  let browser;
  let scratch;
  let project;
  before(async () => {
    browser = await launchBrowser();
    scratch = await tempDir('explorer');
    project = path.join(scratch, 'shop');
    const files = {
      'src/app.go': lines(1, 40),
      'src/util/strings.go': 'package util\n\nfunc Trim(s string) string { return s }\n',
      'README.md': '# Shop\nThe widget store.\n',
      'notes.txt': 'nothing here\n',
      'node_modules/dep.js': 'widget\n',
    };
    for (let i = 1; i <= 8; i += 1) files[`many/f${i}.txt`] = `file ${i}\n`;
    await makeTree(project, files);
    git(project, 'init', '-q', '.');
    git(project, 'add', '-A');
    git(project, 'commit', '-q', '-m', 'start');
    await writeFile(path.join(project, 'src/app.go'), lines(1, 19) + 'line twenty changed\n' + lines(21, 40));
    await writeFile(path.join(project, 'fresh.txt'), 'new file\n');
  });
  after(async () => {
    await browser?.close();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test('lists folders, follows breadcrumbs and filters names', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      const files = page.locator('#files .file');
      assert.deepEqual(await texts(files), ['›many', '›src', '·fresh.txt', '·notes.txt', '·README.md']);
      await page.click('#files .file[title="src"]');
      await page.locator('#files .file[title="src/app.go"]').waitFor();
      assert.deepEqual(await texts(files), ['›util', '·app.go']);
      assert.deepEqual(await texts(page.locator('#breadcrumbs button')), ['Root', 'src']);
      await page.click('#files .file[title="src/util"]');
      await page.locator('#files .file[title="src/util/strings.go"]').waitFor();
      assert.equal(await page.textContent('#breadcrumbs'), 'Root/src/util');

      // Two listings in quick succession: the later one wins.
      await page.evaluate(() => {
        const [root, src] = document.querySelectorAll('#breadcrumbs button');
        src.click();
        root.click();
      });
      await page.locator('#files .file[title="README.md"]').waitFor();
      assert.equal(await page.textContent('#breadcrumbs'), 'Root');

      await page.fill('#filter', 'OT');
      assert.deepEqual(await texts(files), ['·notes.txt']);
      await page.fill('#filter', 'zzz');
      assert.equal(await page.textContent('#files .side-note'), 'No matching files.');
      assert.deepEqual(problems, []);
    });
  });

  test('selects, previews and removes files, at most eight', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.click('#files .file[title="README.md"]');
      await page.locator('#files .file[title="README.md"][aria-selected="true"]').waitFor();
      assert.equal(await page.textContent('#files .file[title="README.md"] .file-mark'), '✓');
      assert.deepEqual(await selections(page), ['README.md']);
      assert.equal(await page.textContent('#count'), '1 / 8');
      assert.equal(await page.textContent('#scope'), '1 file');
      assert.ok(await page.isHidden('#context-empty'));
      assert.equal(await page.textContent('#preview-path'), 'README.md');
      assert.equal(await page.textContent('#preview-text'), '# Shop\nThe widget store.\n');

      await page.click('#files .file[title="README.md"]');
      await page.locator('#files .file[title="README.md"][aria-selected="false"]').waitFor();
      assert.deepEqual(await selections(page), []);
      assert.ok(await page.isHidden('#preview'));
      assert.ok(await page.isVisible('#context-empty'));

      await page.click('#files .file[title="many"]');
      for (let i = 1; i <= 8; i += 1) {
        await page.click(`#files .file[title="many/f${i}.txt"]`);
        await page.locator(`#files .file[title="many/f${i}.txt"][aria-selected="true"]`).waitFor();
      }
      assert.equal(await page.textContent('#count'), '8 / 8');
      await page.click('#breadcrumbs button:text("Root")');
      await page.click('#files .file[title="notes.txt"]');
      assert.deepEqual(await statusLine(page, 'explorer-status'), { text: 'Select up to eight files.', error: true });
      assert.equal(await page.getAttribute('#files .file[title="notes.txt"]', 'aria-selected'), 'false');

      await page.click('#selection button[aria-label="Remove many/f1.txt from context"]');
      assert.equal(await page.textContent('#count'), '7 / 8');
      await page.click('#selection .selection-row button:first-child >> nth=0');
      await page.locator('#preview-path:text("many/f2.txt")').waitFor();
      assert.deepEqual(problems, []);
    });
  });

  test('Git changes mode lists the changed files', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.click('#git-changes');
      await page.locator('#git-changes[aria-pressed="true"]').waitFor();
      assert.equal(await page.textContent('#breadcrumbs'), 'Root / Git changes');
      const changed = await texts(page.locator('#files .file'));
      assert.deepEqual(changed.sort(), ['·fresh.txt', '·src/app.go']);
      await page.fill('#filter', 'app');
      assert.deepEqual(await texts(page.locator('#files .file')), ['·src/app.go']);
      await page.click('#reload');
      await page.locator('#files .file[title="fresh.txt"]').waitFor();
      assert.equal(await page.getAttribute('#git-changes', 'aria-pressed'), 'true');
      await page.click('#git-changes');
      await page.locator('#git-changes[aria-pressed="false"]').waitFor();
      await page.locator('#files .file[title="many"]').waitFor();
      assert.deepEqual(problems, []);
    });
  });

  test('Git changes lists a changed file too large to take whole, marked, with the way to its lines', async () => {
    const own = path.join(scratch, 'large-change');
    await makeTree(own, { 'big.log': lines(1, 3000), 'small.txt': 'a\n' });
    git(own, 'init', '-q', '.');
    git(own, 'add', '-A');
    git(own, 'commit', '-q', '-m', 'start');
    await writeFile(path.join(own, 'big.log'), `changed\n${lines(2, 3000)}`);
    await writeFile(path.join(own, 'small.txt'), 'b\n');
    await withWorkspace(browser, { project: own }, async ({ page, problems }) => {
      await page.click('#git-changes');
      await page.locator('#files .file[title^="big.log"]').waitFor();
      assert.deepEqual(await texts(page.locator('#files .file')), ['·big.loglines only', '·small.txt']);
      await page.click('#files .file[title^="big.log"]');
      await page.locator('#search-dialog[open]').waitFor();
      assert.equal(await page.textContent('#lines-file'), 'big.log');
      await page.locator('#lines-view:text("1  changed")').waitFor();
      assert.deepEqual(problems, []);
    });
  });

  test('project search selects the lines around a hit or a whole file', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.click('#search-project');
      assert.ok(await page.isVisible('#search-dialog'));
      assert.equal(await page.textContent('#search-title'), 'Search project');
      assert.equal(await page.getAttribute('#search-close', 'aria-label'), 'Close project search');
      assert.equal(await page.getAttribute('#search-query', 'placeholder'), 'Search files and text…');
      assert.equal(await page.textContent('#search-run'), 'Search');

      await page.fill('#search-query', '  Widget ');
      await page.click('#search-run');
      await page.locator('#search-status:text("1 match.")').waitFor();
      assert.deepEqual(await texts(page.locator('.search-location')), ['README.md:2']);
      assert.equal(await page.textContent('.search-results code'), 'The widget store.');
      assert.deepEqual(await texts(page.locator('.search-actions button')), ['Use file', 'Use lines']);

      await page.fill('#search-query', 'line 30');
      await page.click('#search-run');
      await page.locator('#search-status:text("1 match.")').waitFor();
      await page.click('.search-actions button[aria-label="Use lines around src/app.go:30"]');
      await page.locator('#selection button:text("src/app.go:24-36")').waitFor();
      assert.ok(!(await page.locator('#search-dialog').evaluate((d) => d.open)));
      assert.equal(await page.textContent('#preview-path'), 'src/app.go:24-36');

      await page.click('#search-project');
      await page.fill('#search-query', 'no such text anywhere');
      await page.click('#search-run');
      await page.locator('#search-status:text("No matches in the files searched.")').waitFor();
      await page.keyboard.press('Escape');
      assert.ok(!(await page.locator('#search-dialog').evaluate((d) => d.open)));
      assert.deepEqual(problems, []);
    });
  });

  test('the context finder suggests ranges that toggle in place', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.fill('#prompt', '  fix   the   Trim helper\n in strings.go ');
      await page.click('#find-context');
      assert.equal(await page.textContent('#search-title'), 'Find context');
      assert.equal(await page.textContent('#search-run'), 'Find lines');
      assert.equal(await page.inputValue('#search-query'), 'fix the Trim helper in strings.go');
      assert.equal(await page.getAttribute('#search-query', 'maxlength'), '800');
      await page.click('#search-run');
      await page.locator('#search-status:text("1 suggested range.")').waitFor();
      assert.deepEqual(await texts(page.locator('.search-location')), ['src/util/strings.go:1-3']);
      assert.equal(await page.textContent('.search-terms'), 'Matches trim, strings');
      assert.ok(await page.isVisible('#context-finish'));

      const use = page.locator('.search-actions button[data-range="src/util/strings.go:1-3"]');
      assert.equal(await use.textContent(), 'Use lines');
      await use.click();
      await page.locator('.search-actions button[data-range]:text("Selected")').waitFor();
      assert.equal(await use.getAttribute('title'), 'Remove range from context');
      assert.ok(await page.locator('#search-dialog').evaluate((d) => d.open));
      assert.deepEqual(await selections(page), ['src/util/strings.go:1-3']);
      await use.click();
      assert.equal(await use.textContent(), 'Use lines');
      assert.deepEqual(await selections(page), []);
      await page.click('#search-done');
      assert.ok(!(await page.locator('#search-dialog').evaluate((d) => d.open)));

      // Reopened as a plain search, the task is not kept in the field.
      await page.click('#search-project');
      assert.equal(await page.inputValue('#search-query'), '');
      assert.deepEqual(problems, []);
    });
  });

  test('changed lines load at once', async () => {
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.click('#changed-lines');
      assert.equal(await page.textContent('#search-title'), 'Changed lines');
      assert.ok(await page.isHidden('#search-form'));
      await page.locator('#search-status:text("2 suggested ranges.")').waitFor();
      assert.deepEqual(await texts(page.locator('.search-location')), ['fresh.txt:1-1', 'src/app.go:17-23']);
      assert.deepEqual(await texts(page.locator('.search-terms')), ['Changed lines', 'Changed lines']);
      assert.deepEqual(problems, []);
    });
  });

  test('a folder outside Git shows the changed-lines error and no changed files', async () => {
    const plain = path.join(scratch, 'plain');
    await makeTree(plain, { 'a.txt': 'a\n' });
    await withWorkspace(browser, { project: plain }, async ({ page, problems }) => {
      await page.click('#git-changes');
      await page.locator('#explorer-status.error').waitFor();
      assert.deepEqual(await statusLine(page, 'explorer-status'),
        { text: 'Git changes require a local Git working tree and Git on PATH', error: true });
      assert.equal(await page.getAttribute('#git-changes', 'aria-pressed'), 'false', 'the folder listing stays');
      assert.deepEqual(await texts(page.locator('#files .file')), ['·a.txt']);
      await page.click('#changed-lines');
      await page.locator('#search-status.error').waitFor();
      assert.deepEqual(await statusLine(page, 'search-status'),
        { text: 'Git changes require a local working tree and Git on PATH', error: true });
      assert.equal(await page.locator('#search-results > li').count(), 0);
      assert.deepEqual(problems, []);
    });
  });
});

describe('Git changes with many files', () => {
  let browser;
  let scratch;
  before(async () => {
    browser = await launchBrowser();
    scratch = await tempDir('many-changes');
  });
  after(async () => {
    await browser?.close();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test('lists the first 1,500 changed files with a note', async () => {
    const project = path.join(scratch, 'big');
    const files = {};
    for (let i = 0; i < 2000; i += 1) files[`d${Math.floor(i / 100)}/f${i}.txt`] = 'x\n';
    await makeTree(project, files);
    git(project, 'init', '-q', '.');
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.click('#git-changes');
      await page.locator('#files .side-note:text("Showing files from the first 1,500 entries.")').waitFor({ timeout: 30_000 });
      assert.equal(await page.locator('#files .file').count(), 1500);
      await page.fill('#filter', 'd3/f30');
      assert.equal(await page.locator('#files .file').count(), 10);
      assert.deepEqual(problems, []);
    });
  });

  test('a clean repository has no changed files', async () => {
    const project = path.join(scratch, 'clean');
    await makeTree(project, { 'a.txt': 'a\n' });
    git(project, 'init', '-q', '.');
    git(project, 'add', '-A');
    git(project, 'commit', '-q', '-m', 'start');
    await withWorkspace(browser, { project }, async ({ page, problems }) => {
      await page.click('#git-changes');
      await page.locator('#files .side-note:text("No changed files available.")').waitFor();
      assert.deepEqual(problems, []);
    });
  });
});
