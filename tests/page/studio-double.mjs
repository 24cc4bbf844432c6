// The stand-in Studio server for page tests: the test double's program on a loopback port,
// scripted and inspected over its standard input and output (one JSON line each way).

import { spawn } from 'node:child_process';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { buildDir } from './harness.mjs';

export const studioProgram = path.join(buildDir, 'bin', 'tavix-studio-double');

// Starts the double; resolves to { origin, token, send, script, gate, requests, stop }.
export async function startStudio() {
  const child = spawn(studioProgram, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.resolve(line));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  exited.then(() => {
    for (const waiter of waiting.splice(0)) waiter.reject(new Error('the Studio double ended'));
  });
  const nextLine = () => new Promise((resolve, reject) => waiting.push({ resolve, reject }));

  // Commands are answered in order, one line each.
  let queue = Promise.resolve();
  const send = (command) => {
    const answer = queue.then(() => {
      const line = nextLine();
      child.stdin.write(`${JSON.stringify(command)}\n`);
      return line;
    });
    queue = answer.catch(() => {});
    return answer.then((line) => JSON.parse(line));
  };

  const hello = JSON.parse(await nextLine());
  return {
    origin: hello.origin,
    token: hello.token,
    // Any command of the double's program (studio_double_main.cc), answered with its line.
    send,
    // Replies to method and path, one per request in order; the last keeps answering.
    script: (method, route, replies) => send({ method, path: route, replies }),
    // Lets one gate step of a stream go on.
    gate: () => send({ gate: true }),
    // The requests seen so far whose target starts with prefix: { method, target, headers, body }.
    requests: async (prefix = '') => (await send({ requests: true }))
      .filter((request) => request.target.startsWith(prefix)),
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(timer);
    },
  };
}

// A streamed reply made of events and gates: strings are text deltas, 'gate' waits for one
// gate(), objects are events as they are.
export function streamed(...parts) {
  const steps = parts.map((part) => {
    if (part === 'gate') return { gate: true };
    if (typeof part === 'string') return { event: { delta: part } };
    return { event: part };
  });
  return { steps: [...steps, { event: { done: true } }] };
}

// A stand-in for the desktop's URL opener, so that no test starts a real browser: the shell
// finds it first on its PATH; `opened()` lists the addresses it was asked to open.
export async function fakeOpener(folder) {
  const bin = path.join(folder, 'bin');
  const log = path.join(folder, 'opened');
  await mkdir(bin, { recursive: true });
  await writeFile(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  return {
    env: { PATH: `${bin}:${process.env.PATH}` },
    async opened() {
      const text = await readFile(log, 'utf8').catch(() => '');
      return text.split('\n').filter((line) => line !== '');
    },
  };
}

// Connects the page through the connection dialog.
export async function connectPage(page, studio, { remember = false } = {}) {
  await page.click('#connection');
  await page.locator('#connect-dialog[open]').waitFor();
  await page.fill('#workspace-server', studio.origin);
  await page.fill('#token', studio.token);
  await page.setChecked('#remember', remember);
  await page.click('#save-token');
  await page.locator('#connect-dialog').waitFor({ state: 'hidden' });
}

// Waits until `check` (which may be async) holds.
export async function until(check, timeout = 5_000) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) throw new Error('the condition never held');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
