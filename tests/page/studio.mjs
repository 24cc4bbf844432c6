// Page-test helpers for work with a Studio server: the stand-in server as a child process,
// a remembered connection the page restores, and saved sessions written where the shell keeps
// them.

import { createHash } from 'node:crypto';
import { mkdir, realpath, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { configOf, folderKeyOf, waitUntilSettled } from './harness.mjs';

export const defaultServer = 'https://studio.tavix.ai';
const sha256 = (text) => createHash('sha256').update(text).digest('hex');

// Restoring a remembered connection needs the session's Secret Service.
export const needsKeyring = !process.env.DBUS_SESSION_BUS_ADDRESS && 'needs a Secret Service; run through scripts/test.sh';

// The stand-in Studio server's program (see studio-double.mjs).
export { startStudio } from './studio-double.mjs';

// Connects the shell's back end to studio and remembers it, then loads the page afresh so that it
// restores the connection as at a start.
export async function connectAndReload(page, shell, studio) {
  const failed = await page.evaluate(({ origin, token }) => window.tavix.desktop.Connect(origin, token, true)
    .then(() => '', (error) => String(error)), { origin: studio.origin, token: studio.token });
  if (failed) throw new Error(`Connect failed: ${failed}`);
  await page.goto('about:blank');
  await page.goto(shell.url);
  await waitUntilSettled(page);
  await page.locator('#model option:not([value=""])').first().waitFor({ state: 'attached' });
}

// Writes a session file where the shell's back end keeps the sessions of project for server.
export async function writeSession(config, project, server, session) {
  const key = sha256(`${server}\0${folderKeyOf(await realpath(project))}`);
  const folder = path.join(configOf({ config }), 'TavixAI', 'workbench', key);
  await mkdir(folder, { recursive: true, mode: 0o700 });
  const record = { name: session.name, updatedMs: 1_700_000_000_000, history: session.history ?? null };
  if (session.notes) record.notes = session.notes;
  record.paths = session.paths ?? null;
  record.version = 1;
  await writeFile(path.join(folder, `${sha256(session.name.toLowerCase())}.json`), JSON.stringify(record), { mode: 0o600 });
}

// Resumes a saved session through the saved sessions dialog.
export async function resume(page, name) {
  await page.click('#saved-sessions');
  await page.locator('#sessions-dialog[open]').waitFor();
  await page.click(`#session-list button[aria-label="Resume ${name}"]`);
  await page.locator('#sessions-dialog:not([open])').waitFor({ state: 'attached' });
  await waitUntilSettled(page);
}
