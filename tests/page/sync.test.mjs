// Project chats against the real browser shell and the stand-in Studio server: switching views,
// the chat list, paged transcripts, search with cursors, instructions, branching and retrying
// with stable action ids, and copying the local conversation into a project chat. Answers for an
// older view are never shown.

import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makeTree, tempDir, waitUntilSettled, withWorkspace } from './harness.mjs';
import { connectAndReload, needsKeyring, resume, startStudio, writeSession } from './studio.mjs';

const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((node) => node.textContent));
const chat = (id, title, extra = {}) => ({ id, title, touched: 1, mode: 'chat', projectId: 'project-1', ...extra });
const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

async function statusOf(page, id) {
  return page.locator(`#${id}`).evaluate((line) => ({ text: line.textContent, error: line.classList.contains('error') }));
}

describe('project chats', { skip: needsKeyring }, () => {
  let browser;
  let scratch;
  before(async () => {
    browser = await launchBrowser();
    scratch = await tempDir('sync');
  });
  after(async () => {
    await browser?.close();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  // A shell over a small project, connected to a fresh stand-in server that run may script first.
  async function withProjectChats(name, script, run) {
    const project = path.join(scratch, name);
    await makeTree(project, { 'app.py': 'print(1)\n' });
    const studio = await startStudio();
    try {
      await script(studio);
      await withWorkspace(browser, { project }, async ({ page, problems, shell }) => {
        await connectAndReload(page, shell, studio);
        await run({ page, shell, studio, project });
        await waitUntilSettled(page);
        assert.deepEqual(problems, []);
      });
    } finally {
      await studio.stop();
    }
  }

  test('the view switches, lists chats, drops a stale list and pages a transcript', async () => {
    await withProjectChats('paging', async (studio) => {
      await studio.script('GET', '/api/sync/chats', [
        { json: [chat('stale', 'Stale list')], hold: true },
        { json: [chat('c1', 'First chat'), chat('c2', 'Second chat', { mode: 'code' })] },
      ]);
      await studio.script('GET', '/api/sync/chats/c1/messages', [
        { json: { ...chat('c1', 'First chat'), older: 'cur-1',
          messages: [{ id: 'm3', role: 'user', content: 'Latest question' }, { id: 'm4', role: 'assistant', content: 'See\n```py\ncode\n```\n' }] } },
        { json: { ...chat('c1', 'First chat'), newer: 'cur-2',
          messages: [{ id: 'm1', role: 'user', content: 'Oldest question' }, { id: 'm2', role: 'assistant', content: 'Oldest answer' }] } },
        { json: { ...chat('c1', 'First chat'), older: 'cur-1', messages: [{ id: 'm3', role: 'user', content: 'Latest question' }] } },
      ]);
    }, async ({ page, studio }) => {
      assert.equal(await page.textContent('#toggle-sync'), 'Project chats');
      await page.fill('#prompt', 'a local draft');
      await page.click('#toggle-sync');
      assert.equal(await page.textContent('#toggle-sync'), 'Local workbench');
      assert.equal(await page.textContent('#thread-heading'), 'Test Project');
      assert.equal(await page.textContent('#clear-chat'), 'New conversation');
      assert.ok(await page.isVisible('#sync-note'));
      assert.ok(await page.isHidden('#mode'));
      assert.equal(await page.getAttribute('#prompt', 'placeholder'), 'Continue in this project…');

      // The first list is held by the server; the view changes twice before it arrives.
      await page.click('#toggle-sync');
      assert.equal(await page.inputValue('#prompt'), 'a local draft', 'the local thread comes back');
      await page.click('#toggle-sync');
      await page.locator('#sync-chats button:text-is("First chat")').waitFor();
      await studio.send({ release: true });
      await page.waitForTimeout(500);
      assert.deepEqual(await texts(page.locator('#sync-chats button')), ['First chat', 'Second chat']);

      await page.click('#sync-chats button:text-is("First chat")');
      await page.locator('#messages .message').first().waitFor();
      await waitUntilSettled(page);
      assert.equal(await page.textContent('#thread-heading'), 'First chat');
      assert.equal(await page.getAttribute('#sync-chats button:text-is("First chat")', 'aria-current'), 'true');
      assert.equal(await page.textContent('#messages .message.user .message-body'), 'Latest question');
      assert.deepEqual(await texts(page.locator('#messages .assistant p')), ['See']);
      assert.equal(await page.textContent('#messages .assistant .code-language'), 'py');
      assert.equal(await page.textContent('#messages .assistant pre'), 'code');
      assert.deepEqual(await page.locator('#messages .message-actions button').evaluateAll(
        (buttons) => buttons.map((button) => button.getAttribute('aria-label'))),
      ['Edit and resend this question', 'Retry this answer', 'Branch from this reply']);
      assert.equal(await page.inputValue('#sync-mode'), 'chat');
      assert.ok(await page.isVisible('#sync-transcript-older'));
      assert.ok(await page.isHidden('#sync-transcript-newer'));

      await page.click('#sync-transcript-older');
      await page.locator('#messages .message-body:text-is("Oldest question")').waitFor();
      await waitUntilSettled(page);
      assert.ok(await page.isHidden('#sync-transcript-older'));
      assert.ok(await page.isVisible('#sync-transcript-newer'));
      assert.ok(await page.isVisible('#sync-transcript-latest'));
      await page.click('#sync-transcript-latest');
      await page.locator('#messages .message-body:text-is("Latest question")').waitFor();
      await waitUntilSettled(page);

      const targets = (await studio.requests('/api/sync/chats/c1')).map((request) => request.target);
      assert.deepEqual(targets, ['/api/sync/chats/c1/messages', '/api/sync/chats/c1/messages?before=cur-1',
        '/api/sync/chats/c1/messages']);
    });
  });

  test('a reply in a new conversation becomes the open chat, and the next one continues it', async () => {
    const turnDone = (text) => ({ events: [{ delta: text }, { done: true, id: 'c5' }] });
    const page1 = (older, ...texts) => ({ json: { ...chat('c5', 'Started here', { mode: 'code' }), ...older,
      messages: texts.map((content, index) => ({ id: `m${index}`, role: index % 2 ? 'assistant' : 'user', content })) } });
    await withProjectChats('continue', async (studio) => {
      await studio.script('POST', '/api/sync/turn', [turnDone('First answer.'), turnDone('Second answer.'), turnDone('Third answer.')]);
      await studio.script('GET', '/api/sync/chats', [{ json: [] }, { json: [chat('c5', 'Started here', { mode: 'code' })] }]);
      await studio.script('GET', '/api/sync/chats/c5/messages', [
        { status: 502, json: { error: 'Studio is busy' } },
        page1({ older: 'cur-o' }, 'First question', 'First answer.', 'Second question', 'Second answer.'),
        page1({ newer: 'cur-n' }, 'First question', 'First answer.'),
        page1({ older: 'cur-o' }, 'First question', 'First answer.', 'Second question', 'Second answer.'),
        page1({ older: 'cur-o' }, 'First question', 'First answer.', 'Second question', 'Second answer.',
          'Third question', 'Third answer.'),
      ]);
    }, async ({ page, studio }) => {
      await page.click('#toggle-sync');
      await waitUntilSettled(page);
      const send = async (text) => {
        await page.fill('#prompt', text);
        await page.focus('#prompt');
        await page.keyboard.press('Control+Enter');
        await waitUntilSettled(page);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'prompt', 'the focus stays in the prompt');
      };

      // The reply is saved in a new chat; reloading its transcript fails, and the page says so.
      await send('First question');
      assert.deepEqual(await statusOf(page, 'status'),
        { text: 'Reply saved. Could not reload the transcript. Studio is busy', error: true });
      assert.ok(await page.isDisabled('#sync-mode'), 'the chat is open: its mode is fixed');

      // The follow-up continues that chat; the transcript, the heading and the list follow.
      await send('Second question');
      const turns = (await studio.requests('/api/sync/turn')).map((request) => JSON.parse(request.body));
      assert.equal(turns.length, 2);
      assert.equal(turns[0].id ?? '', '', 'the first turn starts a chat');
      assert.equal(turns[1].id, 'c5', 'the follow-up carries its id');
      assert.equal(await page.textContent('#thread-heading'), 'Started here');
      assert.deepEqual(await texts(page.locator('#messages .message-body')),
        ['First question', 'First answer.', 'Second question', 'Second answer.']);
      assert.equal(await page.locator('#messages .message-actions button').count(), 6, 'the saved messages have their actions');
      assert.equal(await page.getAttribute('#sync-chats button:text-is("Started here")', 'aria-current'), 'true');
      assert.deepEqual(await statusOf(page, 'status'), { text: '', error: false });

      // With an older page shown, the latest page loads before the prompt goes out.
      await page.click('#sync-transcript-older');
      await page.locator('#sync-transcript-newer:not([hidden])').waitFor();
      await waitUntilSettled(page);
      assert.equal(await page.locator('#messages .message').count(), 2);
      await send('Third question');
      const order = (await studio.requests('')).map((request) => `${request.method} ${request.target}`)
        .filter((line) => line.includes('/c5/messages') || line.includes('/sync/turn'));
      assert.deepEqual(order.slice(-4), ['GET /api/sync/chats/c5/messages?before=cur-o',
        'GET /api/sync/chats/c5/messages', 'POST /api/sync/turn', 'GET /api/sync/chats/c5/messages']);
      assert.equal(await page.locator('#messages .message').count(), 6);
      assert.equal(await page.locator('#welcome').isHidden(), true);
    });
  });

  test('without a folder the views switch without an error; an empty chat hides the welcome', async () => {
    const studio = await startStudio();
    try {
      await studio.script('GET', '/api/sync/chats', [{ json: [chat('c0', 'Empty chat')] }]);
      await studio.script('GET', '/api/sync/chats/c0/messages', [{ json: { ...chat('c0', 'Empty chat'), messages: [] } }]);
      await withWorkspace(browser, {}, async ({ page, problems, shell }) => {
        await connectAndReload(page, shell, studio);
        await page.click('#toggle-sync');
        await waitUntilSettled(page);
        assert.ok(await page.isVisible('#welcome'), 'a new conversation shows the welcome');
        await page.click('#sync-chats button:text-is("Empty chat")');
        await page.locator('#thread-heading:text-is("Empty chat")').waitFor();
        await waitUntilSettled(page);
        assert.ok(await page.isHidden('#welcome'), 'an opened chat, even an empty one, hides it');
        await page.click('#toggle-sync');
        await waitUntilSettled(page);
        for (const id of ['status', 'explorer-status']) {
          assert.deepEqual(await statusOf(page, id), { text: '', error: false }, id);
        }
        assert.ok(await page.isVisible('#explorer-empty'));
        assert.equal(await page.evaluate(() => document.activeElement.id), 'toggle-sync');
        assert.deepEqual(problems, []);
      });
    } finally {
      await studio.stop();
    }
  });

  test('disconnecting in project chats brings the workbench back', async () => {
    await withProjectChats('leave', async () => {}, async ({ page }) => {
      await page.fill('#prompt', 'kept draft');
      await page.click('#toggle-sync');
      await waitUntilSettled(page);
      await page.click('#connection');
      await page.locator('#connect-dialog[open]').waitFor();
      assert.equal(await page.evaluate(() => document.activeElement.id), 'disconnect');
      await page.click('#disconnect');
      await page.locator('#connect-dialog:not([open])').waitFor({ state: 'attached' });
      await waitUntilSettled(page);
      assert.ok(await page.isHidden('#toggle-sync'));
      assert.ok(await page.isHidden('#sync-panel'));
      assert.ok(await page.isVisible('#mode'));
      assert.equal(await page.textContent('#thread-heading'), 'Workbench');
      assert.equal(await page.textContent('#clear-chat'), 'New session');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'connection', 'the focus goes back to the pill');
    });
  });

  test('search pages with its cursor, instructions show, and a branch keeps its action id', async () => {
    await withProjectChats('search', async (studio) => {
      await studio.script('GET', '/api/sync/chats', [{ json: [chat('c1', 'First chat')] }]);
      await studio.script('POST', '/api/sync/chats/search', [
        { json: { matches: [{ ...chat('c1', 'First chat'), excerpt: 'the needle here', messageId: 'm2' }], next: 'page-2' } },
        { json: { matches: [{ ...chat('c2', 'Second chat') }] } },
      ]);
      await studio.script('GET', '/api/sync/instructions', [{ json: { instructions: 'Be brief.' } }]);
      await studio.script('GET', '/api/sync/chats/c1/messages', [{ json: { ...chat('c1', 'First chat'),
        messages: [{ id: 'm1', role: 'user', content: 'Q' }, { id: 'm2', role: 'assistant', content: 'the needle here' }] } }]);
      await studio.script('POST', '/api/sync/chats/c1/branch', [
        { status: 502, json: { error: 'Studio is busy' } },
        { json: chat('c9', 'Branch of first') },
      ]);
      await studio.script('GET', '/api/sync/chats/c9/messages', [{ json: { ...chat('c9', 'Branch of first'),
        origin: { chatId: 'c1', messageId: 'm2', title: 'First chat' }, messages: [{ id: 'x1', role: 'user', content: 'Q' }] } }]);
    }, async ({ page, studio }) => {
      await page.click('#toggle-sync');
      await page.locator('#sync-chats button').first().waitFor();

      await page.click('#search-sync-chats');
      await page.fill('#sync-chat-search-query', '  needle ');
      await page.click('#sync-chat-search-run');
      await page.locator('#sync-chat-search-more:not([hidden])').waitFor();
      await page.click('#sync-chat-search-more');
      await page.locator('#sync-chat-search-results li:nth-child(2)').waitFor();
      assert.ok(await page.isHidden('#sync-chat-search-more'));
      assert.deepEqual((await studio.requests('/api/sync/chats/search')).map((request) => request.body),
        ['{"query":"needle"}', '{"query":"needle","cursor":"page-2"}']);
      // Choosing a match opens its chat at the matched message.
      await page.click('#sync-chat-search-results li:first-child button');
      await page.locator('#messages .is-message-match').waitFor();
      assert.equal(await page.textContent('#messages .is-message-match .message-body'), 'the needle here');
      assert.equal((await studio.requests('/api/sync/chats/c1/messages')).at(-1).target, '/api/sync/chats/c1/messages?around=m2');

      await page.click('#sync-instructions');
      await page.locator('#sync-instructions-text:text-is("Be brief.")').waitFor();
      await page.click('#sync-instructions-close');

      await page.fill('#prompt', 'next question');
      await page.click('#messages button[aria-label="Branch from this reply"]');
      await page.fill('#sync-branch-name', ' Fork ');
      await page.click('#sync-branch-submit');
      await page.locator('#sync-branch-status.error').waitFor();
      assert.equal(await page.textContent('#sync-branch-status'), 'Studio is busy');
      await page.click('#sync-branch-submit');
      await page.locator('#sync-branch-dialog:not([open])').waitFor({ state: 'attached' });
      await page.locator('#thread-heading:text-is("Branch of first")').waitFor();
      await waitUntilSettled(page);
      const bodies = (await studio.requests('/api/sync/chats/c1/branch')).map((request) => JSON.parse(request.body));
      assert.equal(bodies.length, 2);
      assert.match(bodies[0].actionId, uuid);
      assert.deepEqual(bodies[1], bodies[0], 'sending again repeats the same action');
      assert.deepEqual(bodies[0], { messageId: 'm2', actionId: bodies[0].actionId, title: 'Fork' });
      assert.equal(await page.inputValue('#prompt'), 'next question');
      assert.equal(await page.textContent('#sync-branch-origin'), 'From First chat');
    });
  });

  test('a retry reuses its action id until the model changes and opens the saved reply', async () => {
    await withProjectChats('retry', async (studio) => {
      await studio.script('GET', '/api/models', [{ json: [
        { id: 'studio-small', name: 'Studio Small', location: 'Test', contextMax: 32768 },
        { id: 'studio-large', name: 'Studio Large', location: 'Test', contextMax: 65536 }] }]);
      await studio.script('GET', '/api/sync/chats', [{ json: [chat('c1', 'First chat')] }]);
      await studio.script('GET', '/api/sync/chats/c1/messages', [{ json: { ...chat('c1', 'First chat'),
        messages: [{ id: 'm1', role: 'user', content: 'Why?' }, { id: 'm2', role: 'assistant', content: 'Because.' }] } }]);
      await studio.script('POST', '/api/sync/chats/c1/retry', [
        { status: 502, json: { error: 'Studio is busy' } },
        { status: 502, json: { error: 'Studio is busy' } },
        { events: [{ delta: 'A better ' }, { delta: 'answer.' }, { done: true, id: 'c7' }] },
      ]);
      await studio.script('GET', '/api/sync/chats/c7/messages', [{ json: { ...chat('c7', 'Retried chat'),
        retryModel: 'Studio Large', messages: [{ id: 'r1', role: 'user', content: 'Why?' }] } }]);
    }, async ({ page, studio }) => {
      await page.click('#toggle-sync');
      await page.click('#sync-chats button:text-is("First chat")');
      await page.locator('#messages .message').first().waitFor();
      await waitUntilSettled(page);

      await page.click('#messages button[aria-label="Retry this answer"]');
      assert.equal(await page.textContent('#sync-retry-title'), 'Retry this answer');
      assert.ok(await page.isHidden('#sync-retry-question-field'));
      assert.equal(await page.textContent('#sync-retry-context'),
        'Sends the saved question, earlier messages, current conversation files, and project instructions to Studio Small. Files stay with the source conversation.');
      for (let attempt = 0; attempt < 2; attempt += 1) {
        await page.click('#sync-retry-send');
        await page.locator('#sync-retry-status.error').waitFor();
        await page.locator('#sync-retry-send:not([hidden])').waitFor();
        await page.evaluate(() => document.getElementById('sync-retry-status').classList.remove('error'));
      }
      await page.selectOption('#sync-retry-model', 'studio-large');
      await page.click('#sync-retry-send');
      await page.locator('#sync-retry-open:not([hidden])').waitFor();
      assert.deepEqual(await statusOf(page, 'sync-retry-status'), { text: 'Saved in a separate conversation.', error: false });
      assert.equal(await page.textContent('#sync-retry-answer'), 'A better answer.');
      assert.ok(await page.isDisabled('#sync-retry-model'));

      const actions = (await studio.requests('/api/sync/chats/c1/retry')).map((request) => JSON.parse(request.body));
      assert.equal(actions.length, 3);
      assert.deepEqual(actions[1], actions[0], 'a failed retry is repeated with the same action');
      assert.deepEqual(actions[0], { messageId: 'm2', actionId: actions[0].actionId, model: 'studio-small' });
      assert.match(actions[2].actionId, uuid);
      assert.notEqual(actions[2].actionId, actions[0].actionId, 'another model is another action');
      assert.equal(actions[2].model, 'studio-large');

      await page.click('#sync-retry-open');
      await page.locator('#sync-retry-dialog:not([open])').waitFor({ state: 'attached' });
      await page.locator('#thread-heading:text-is("Retried chat")').waitFor();
      assert.equal(await page.textContent('#sync-retry-model-name'), 'Retried with Studio Large');
    });
  });

  test('a revised question is sent with its prompt and Stop ends it', async () => {
    await withProjectChats('revise', async (studio) => {
      await studio.script('GET', '/api/sync/chats', [{ json: [chat('c1', 'First chat')] }]);
      await studio.script('GET', '/api/sync/chats/c1/messages', [{ json: { ...chat('c1', 'First chat'),
        messages: [{ id: 'm1', role: 'user', content: 'Why?' }, { id: 'm2', role: 'assistant', content: 'Because.' }] } }]);
      await studio.script('POST', '/api/sync/chats/c1/retry',
        [{ events: [{ delta: 'Partly ' }, { done: true, id: 'c7' }], hold: true }]);
    }, async ({ page, studio }) => {
      await page.click('#toggle-sync');
      await page.click('#sync-chats button:text-is("First chat")');
      await page.locator('#messages .message').first().waitFor();
      await waitUntilSettled(page);

      await page.click('#messages button[aria-label="Edit and resend this question"]');
      assert.equal(await page.textContent('#sync-retry-title'), 'Edit and resend');
      assert.equal(await page.inputValue('#sync-retry-question'), 'Why?');
      assert.ok(await page.isDisabled('#sync-retry-send'), 'an unchanged question is not sent again');
      await page.fill('#sync-retry-question', '  Why exactly?  ');
      assert.ok(await page.isEnabled('#sync-retry-send'));
      await page.click('#sync-retry-send');
      // The streamed text is drawn as Markdown inside the answer, so its whole text is compared.
      await page.waitForFunction(() => document.getElementById('sync-retry-answer').textContent === 'Partly');
      assert.ok(await page.isVisible('#sync-retry-stop'));
      assert.ok(await page.isDisabled('#sync-retry-close'));
      await page.keyboard.press('Escape');
      await page.locator('#sync-retry-status:text-is("Generation stopped.")').waitFor();
      assert.deepEqual(await statusOf(page, 'sync-retry-status'), { text: 'Generation stopped.', error: false });
      assert.ok(await page.isVisible('#sync-retry-dialog'));
      await studio.send({ release: true });
      const [sent] = await studio.requests('/api/sync/chats/c1/retry');
      const action = JSON.parse(sent.body);
      assert.deepEqual(action, { messageId: 'm1', actionId: action.actionId, model: 'studio-small', prompt: 'Why exactly?' });
    });
  });

  test('at most eight context files per reply, and no project chats without a paired project', async () => {
    const files = Array.from({ length: 9 }, (_, i) => ({ id: `f${i}`, path: `doc${i}.md`, size: 10 + i }));
    await withProjectChats('files', async (studio) => {
      await studio.script('GET', '/api/sync/files', [{ json: files }]);
    }, async ({ page }) => {
      await page.click('#toggle-sync');
      await page.click('#open-sync-files');
      await page.locator('#sync-files-list li:nth-child(9)').waitFor();
      const boxes = page.locator('#sync-files-list input[type=checkbox]');
      for (let i = 0; i < 8; i += 1) await boxes.nth(i).check();
      await boxes.nth(8).click();
      assert.deepEqual(await statusOf(page, 'sync-files-status'), { text: 'Select up to eight files per reply.', error: true });
      assert.equal(await boxes.nth(8).isChecked(), false);
      await page.click('#sync-files-close');
      assert.equal(await page.textContent('#count'), '8 / 8');
      assert.equal(await page.locator('#sync-selected-files button').count(), 8);
      await page.click('#sync-selected-files button:text-is("doc0.md ×")');
      assert.equal(await page.textContent('#count'), '7 / 8');
    });
    await withProjectChats('unpaired', async (studio) => {
      await studio.script('GET', '/api/sync/project', [{ status: 404, json: { error: 'no project' } }]);
    }, async ({ page }) => {
      assert.ok(await page.isHidden('#toggle-sync'));
      assert.ok(await page.isHidden('#open-workbench-copy'));
    });
  });

  test('the local conversation is copied into a project chat and opened there', async () => {
    await withProjectChats('copy', async () => {}, async ({ page, shell, studio, project }) => {
      await writeSession(shell.config, project, studio.origin, {
        name: 'To copy', history: [{ role: 'user', content: 'Why <b>?' }, { role: 'assistant', content: 'Because.' }],
      });
      await resume(page, 'To copy');
      await page.click('#open-workbench-copy');
      await page.waitForFunction(() => document.getElementById('workbench-copy-preview').textContent !== '');
      // Loaded, the dialog's first useful control has the focus.
      await page.waitForFunction(() => document.activeElement?.id === 'workbench-copy-name');
      assert.equal(await page.textContent('#workbench-copy-preview'), 'You\nWhy <b>?\n\nTavix\nBecause.');
      assert.equal(await page.textContent('#workbench-copy-note'),
        'Save the transcript below as a Code conversation in Test Project. Messages can include quoted source.');
      await page.fill('#workbench-copy-name', ' Copied ');
      await page.click('#workbench-copy-submit');
      await page.locator('#workbench-copy-dialog:not([open])').waitFor({ state: 'attached' });
      await page.locator('#toggle-sync:text-is("Local workbench")').waitFor();
      await waitUntilSettled(page);
      const [copied] = await studio.requests('/api/sync/chats');
      assert.equal(copied.body, '{"title":"Copied","messages":[{"role":"user","content":"Why <b>?"},{"role":"assistant","content":"Because."}]}\n');
      assert.ok((await studio.requests('/api/sync/chats/chat-copy/messages')).length > 0, 'the new chat was opened');
      assert.equal(await page.textContent('#thread-heading'), 'Test chat');
      // Back in the workbench the conversation is still there.
      await page.click('#toggle-sync');
      assert.equal(await page.locator('#messages .message').count(), 2);
    });
  });
});
