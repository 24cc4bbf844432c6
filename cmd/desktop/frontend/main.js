// The workspace page's entry: checks the bridge, wires every feature and runs the start-up.

import { $, bridge, bridgeMissing, errorText, report, state } from './state.js';
import { controls } from './controls.js';
import { wireComposer } from './composer.js';
import { installConnection, wireConnection } from './connection.js';
import { listenToReplies } from './conversation.js';
import { wireContext } from './context.js';
import { enterFolder, wireExplorer } from './explorer.js';
import { installFocusRules } from './focus.js';
import { wireLayout } from './layout.js';
import { wireReview } from './review.js';
import { wireSearch } from './search.js';
import { wireNotes } from './notes.js';
import { wireSessions } from './sessions.js';
import { wireCopy } from './copy.js';
import { wireSync } from './sync.js';
import { wireRetry } from './sync-retry.js';
import { reportReviewQueue, showReviewOutput, wireVerification } from './verification.js';
import { setLinkOpener } from './markdown.js';
import { wireGitReview } from './git-review.js';
import { wireShortcuts } from './shortcuts.js';

async function start() {
  const desktop = bridge();
  if (!desktop || typeof window.tavix?.on !== 'function') {
    // The page stays inert: nothing is wired, and it is not ready.
    report(bridgeMissing, true);
    $('app').setAttribute('aria-busy', 'false');
    return;
  }
  installFocusRules();
  wireLayout();
  wireExplorer();
  wireContext();
  wireSearch();
  wireComposer();
  wireConnection();
  wireReview();
  wireSessions();
  wireNotes();
  wireCopy();
  wireSync();
  wireRetry();
  wireVerification();
  wireGitReview();
  wireShortcuts();
  listenToReplies(window.tavix, { queue: reportReviewQueue, text: showReviewOutput });
  // A reply's links open in the user's browser; a refusal shows in the main status line.
  setLinkOpener((url) => desktop.OpenLink(url).catch((error) => report(errorText(error), true)));

  // Every start-up problem stays visible: adopting the connection resets the thread and its
  // status line, so the problems are shown again once it is done.
  const problems = [];
  try {
    const current = await desktop.State();
    // A listing error shows next to the explorer.
    if (current?.folder) await enterFolder(current.folder);
    if (current?.note) problems.push(current.note);
  } catch (error) {
    problems.push(errorText(error));
  }
  if (problems.length > 0) report(problems.join('\n'), true);
  try {
    installConnection(await desktop.RestoreConnection());
  } catch (error) {
    problems.push(errorText(error));
  }
  if (problems.length > 0) report(problems.join('\n'), true);

  state.ready = true;
  controls();
}

start();
