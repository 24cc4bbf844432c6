// What to do about an error. The back end's texts are precise but name the rule that failed, not
// the way out; the page shows each such text as it is and adds, on a line of its own, what the
// user can do. A text without a known way out is shown alone.

const hints = [
  {
    test: /^enter distinct project-relative move and removal paths: invalid relative path for a new file/,
    hint: 'Check the lines under Move files and Remove files: each names a file in the open '
      + 'folder by its path from the folder (for example src/old.py), once, and no protected '
      + 'file such as .env.',
  },
  {
    test: /invalid relative path for a new file/,
    hint: 'Write each new file as a path from the open folder (for example src/new.py), '
      + 'without protected names such as .env and without < > " | ? *.',
  },
  {
    test: /needs an existing regular parent directory/,
    hint: 'The folder in this path does not exist in the project (or is a link): check the '
      + 'path, or create the folder first.',
  },
  {
    test: /^could not read (move source|removal target) .*(no such file|not exist)/,
    hint: 'Check the path: it names no file in the open folder. Paths are written from the '
      + 'folder, for example src/old.py.',
  },
  {
    test: /must contain UTF-8 text and be at most 24576 bytes/,
    hint: 'To use part of a larger file, search the project for text in it (Search project or '
      + 'Find context) and use the lines around a match.',
  },
  {
    test: /^an interrupted Tavix edit needs recovery/,
    hint: 'Choose Recover in the explorer to finish or roll back the interrupted edit.',
  },
  {
    test: /^Could not open the folder given with -project/,
    hint: 'Check the path, or choose Open folder at the top left to open another folder.',
  },
  {
    test: /^Could not reach the Studio server at /,
    hint: 'Check the Workspace URL and this computer\'s network connection, then try again.',
  },
  {
    test: /^The Studio server at .* stopped answering/,
    hint: 'The server may have restarted. Send the prompt again when it is back.',
  },
  {
    test: /(invalid|expired|unknown|wrong|revoked) (Studio )?token|HTTP 401\b|unauthori[sz]ed/i,
    hint: 'Tokens come from Desktop & CLI in your Studio workspace: choose Open workspace sign-in, '
      + 'create a token there and paste it here.',
  },
  {
    test: /^open a project first$/,
    hint: 'Choose Open folder at the top left to open a project folder.',
  },
];

// The text with its hint on the next line. A text that already carries its hint is returned as
// it is, so a message may pass through here more than once.
export function explain(text) {
  const message = String(text ?? '');
  const found = hints.find(({ test }) => test.test(message));
  if (!found || message.endsWith(found.hint)) return message;
  return `${message}\n${found.hint}`;
}
