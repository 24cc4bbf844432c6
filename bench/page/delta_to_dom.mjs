// Page benchmark: how long a streamed reply fragment takes from its arrival in the page (the
// bridge's event stream delivering a "generation:delta") to its text being in the thread, and to
// the next frame after that. Runs the real browser shell, headless Chromium and the Studio test
// double; prints the median, 95th percentile and worst case for a short and a long reply.
//
//   TAVIX_BUILD_DIR=$PWD/build-test scripts/node.sh bench/page/delta_to_dom.mjs

import { rm } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser, makeTree, tempDir, waitUntilSettled, withWorkspace } from '../../tests/page/harness.mjs';
import { connectPage, fakeOpener, startStudio } from '../../tests/page/studio-double.mjs';

const cases = [
  { name: 'short reply', fragments: 200, size: 40 },
  { name: 'long reply', fragments: 400, size: 1000 },
];

// Runs in the page before its own scripts: every delta's arrival is stamped before the bridge
// hands it to the page, and a mutation observer stamps when the reply holds its text.
function instrument() {
  const arrivals = [];
  const shown = [];
  const framed = [];
  window.deltaTimings = { arrivals, shown, framed };
  const Original = window.EventSource;
  window.EventSource = function EventSource(...args) {
    const stream = new Original(...args);
    let expected = 0;
    stream.addEventListener('message', (message) => {
      const event = JSON.parse(message.data);
      if (event.name !== 'generation:delta') return;
      expected += event.args[1].length;
      arrivals.push({ at: performance.now(), length: expected });
    });
    return stream;
  };
  new MutationObserver(() => {
    const bodies = document.querySelectorAll('#messages .message.assistant .message-body');
    const length = bodies.length ? bodies[bodies.length - 1].textContent.length : 0;
    while (shown.length < arrivals.length && arrivals[shown.length].length <= length) {
      const index = shown.length;
      shown.push(performance.now());
      requestAnimationFrame(() => { framed[index] = performance.now(); });
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${pick(0.5).toFixed(3)} ms, p95 ${pick(0.95).toFixed(3)} ms, worst ${sorted.at(-1).toFixed(3)} ms`;
}

const browser = await launchBrowser();
const studio = await startStudio();
const scratch = await tempDir('bench-delta');
try {
  const opener = await fakeOpener(scratch);
  const project = path.join(scratch, 'project');
  await makeTree(project, { 'app.py': 'print(1)\n' });
  for (const { name, fragments, size } of cases) {
    const steps = [];
    for (let i = 0; i < fragments; i += 1) {
      steps.push({ event: { delta: `${String(i).padStart(6, '0')} ${'x'.repeat(size - 8)}\n` } }, { pauseMs: 2 });
    }
    steps.push({ event: { done: true } });
    await studio.script('POST', '/api/complete', [{ steps }]);
    await withWorkspace(browser, { project, env: opener.env, init: instrument }, async ({ page }) => {
      await connectPage(page, studio);
      await page.fill('#prompt', 'Explain app.py');
      await page.click('#send');
      await page.waitForFunction((count) => window.deltaTimings.framed.filter(Boolean).length >= count,
        fragments, { timeout: 120_000 });
      await waitUntilSettled(page);
      const { arrivals, shown, framed } = await page.evaluate(() => window.deltaTimings);
      if (arrivals.length !== fragments) throw new Error(`${arrivals.length} of ${fragments} fragments arrived`);
      const toDom = shown.map((at, i) => at - arrivals[i].at);
      const toFrame = framed.map((at, i) => at - arrivals[i].at);
      console.log(`${name} (${fragments} fragments of ${size} bytes): `
        + `arrival to text in the DOM: ${summary(toDom)}; to the next frame: ${summary(toFrame)}`);
    });
  }
} finally {
  await browser.close();
  await studio.stop();
  await rm(scratch, { recursive: true, force: true });
}
