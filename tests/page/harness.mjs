// Page-test harness: starts the real browser shell of TavixStudio on a loopback port, drives the
// workspace page in headless Chromium, and cleans up every process and temporary folder after.

import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.TAVIX_BUILD_DIR || path.join(repo, 'build-test');
// TAVIX_SHELL_PROGRAM names another program to start in its place (the Windows one under Wine),
// and TAVIX_SHELL_CONFIG_DIR the user configuration folder that program keeps whatever it is told
// (Wine gives every Windows program the %AppData% of its prefix).
export const shellProgram = process.env.TAVIX_SHELL_PROGRAM || path.join(buildDir, 'bin', 'TavixStudio');
export const configOf = (shell) => process.env.TAVIX_SHELL_CONFIG_DIR || shell.config;
// TAVIX_SHELL_DRIVE is the drive that program sees this system's root as ("Z:" under Wine): a
// folder's path as that program spells it.
export const shellPathOf = (folder) => `${process.env.TAVIX_SHELL_DRIVE || ''}${folder}`;
// The key under which the shell keeps what belongs to a folder: its path, or for the Windows
// program the path on that drive in lower case (it folds every name that matches in either case,
// which under Wine is every name).
export const folderKeyOf = (folder) => (process.env.TAVIX_SHELL_DRIVE
  ? shellPathOf(folder).toLowerCase() : folder);

const startTimeoutMs = 30_000;
const stopTimeoutMs = 10_000;

export async function tempDir(prefix) {
  return mkdtemp(path.join(tmpdir(), `tavix-page-${prefix}-`));
}

// Creates a folder tree from { 'relative/path': 'content' }; a key ending in "/" is a folder.
export async function makeTree(root, files) {
  for (const [name, content] of Object.entries(files)) {
    const target = path.join(root, name);
    if (name.endsWith('/')) {
      await mkdir(target, { recursive: true });
    } else {
      await mkdir(path.dirname(target), { recursive: true });
      await writeFile(target, content);
    }
  }
}

// Starts `TavixStudio --serve` and resolves once it printed the page address. Each shell gets a
// configuration folder of its own, so nothing the user keeps is read or written; a test that
// restarts the program passes the folder as `config` and removes it itself. `env` adds to the
// shell's environment; a variable set to undefined is removed.
export async function startShell({ project, env: extra = {}, config: kept } = {}) {
  const config = kept ?? await tempDir('config');
  const args = ['--serve', '--listen', '127.0.0.1:0'];
  if (project !== undefined) args.push('-project', project);
  // The Desktop object deliberately outlives the shell's threads, so leak checking at exit only
  // reports that; memory errors and undefined behaviour are still caught below.
  const asan = [process.env.ASAN_OPTIONS, 'detect_leaks=0'].filter(Boolean).join(':');
  const env = { ...process.env, XDG_CONFIG_HOME: config, ASAN_OPTIONS: asan, ...extra };
  for (const [name, value] of Object.entries(env)) if (value === undefined) delete env[name];
  const child = spawn(shellProgram, args, {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const shell = {
    child,
    url: '',
    config,  // the shell's user configuration folder
    get stderr() { return stderr; },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), stopTimeoutMs);
        await exited;
        clearTimeout(timer);
      }
      if (kept === undefined) await rm(config, { recursive: true, force: true });
      // A sanitizer report from the shell is a fault even when the page looked right.
      if (/ERROR: AddressSanitizer|runtime error:/.test(stderr)) {
        throw new Error(`the shell reported a sanitizer error:\n${stderr}`);
      }
    },
  };

  try {
    shell.url = await firstLine(child, exited, () => stderr);
  } catch (error) {
    await shell.stop().catch(() => {});
    throw error;
  }
  if (!/^http:\/\/127\.0\.0\.1:\d+\/#token=\S+$/.test(shell.url)) {
    await shell.stop().catch(() => {});
    throw new Error(`unexpected first line from the shell: ${JSON.stringify(shell.url)}`);
  }
  return shell;
}

function firstLine(child, exited, stderr) {
  return new Promise((resolve, reject) => {
    let buffered = '';
    const timer = setTimeout(() => reject(new Error(`the shell printed no address in time:\n${stderr()}`)), startTimeoutMs);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      buffered += chunk;
      const end = buffered.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve(buffered.slice(0, end).trim());
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`the shell exited (${code ?? signal}) before printing its address:\n${stderr()}`));
    });
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
  });
}

// One headless Chromium with a fresh profile folder.
export async function launchBrowser() {
  const profile = await tempDir('chromium');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// Opens the workspace page of a running shell. Uncaught exceptions and console errors (content
// security policy violations among them) are collected in `problems` for the test to check.
// With `withoutBridge` the shell's bridge script is replaced by an empty one; `init` is a
// function run in the page before its own scripts.
export async function openWorkspace(browser, shell, { withoutBridge = false, init } = {}) {
  const page = await browser.context.newPage();
  if (init) await page.addInitScript(init);
  const problems = [];
  page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    problems.push(`console: ${message.text()}`);
  });
  if (withoutBridge) {
    await page.route('**/bridge.js', (route) => route.fulfill({
      status: 200, contentType: 'text/javascript', body: '',
    }));
  }
  await page.goto(shell.url);
  return { page, problems };
}

// The page marks itself busy while it starts up and while a request, an undo preparation or a
// review's finish runs; it has settled once that mark is gone.
export async function waitUntilSettled(page, timeout = 20_000) {
  await page.locator('#app[aria-busy="false"]').waitFor({ state: 'attached', timeout });
}

// Starts a shell, opens its page and waits for start-up; `run` gets { page, problems, shell }.
// The page and the shell are closed afterwards, whatever the outcome.
export async function withWorkspace(browser, options, run) {
  const shell = await startShell(options);
  let page;
  try {
    const opened = await openWorkspace(browser, shell, options);
    page = opened.page;
    if (!options?.withoutBridge) await waitUntilSettled(page);
    await run({ ...opened, shell });
  } finally {
    await page?.close();
    await shell.stop();
  }
}
