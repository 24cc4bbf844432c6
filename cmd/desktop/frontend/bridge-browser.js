// The browser shell's transport: calls over loopback HTTP carrying the start-up token, events over
// an event stream. The token arrives in the address's fragment; it is taken from there and the
// fragment is cleared at once, so it stays out of the address bar, the history and anything that
// reads the address later. The tab keeps it in its session storage for its own reloads (gone with
// the tab; never in persistent storage); a token in the address replaces the kept one.
const transport = (() => {
  const tokenKey = 'tavix-token';
  let token = new URLSearchParams(location.hash.slice(1)).get('token') || '';
  if (location.hash) history.replaceState(history.state, '', location.pathname + location.search);
  try {
    if (token) sessionStorage.setItem(tokenKey, token);
    else token = sessionStorage.getItem(tokenKey) || '';
  } catch {
    // Storage turned off: a reload needs the address the shell printed.
  }
  let deliver = () => {};
  let opened;
  // Calls wait until the event stream is open, so no event of a call can be missed.
  const ready = new Promise((resolve) => { opened = resolve; });
  const stream = new EventSource('/bridge/events?token=' + encodeURIComponent(token));
  stream.onopen = () => opened();
  setTimeout(() => opened(), 3000);
  // Events are numbered; an answer names the last event published before it. The events travel
  // on their own connection, so an answer waits until the events before it were delivered (a
  // reply's text, say, before the call that streamed it ends), or the stream failed, or a while.
  let seen = 0;
  let waiting = [];
  const release = (all) => {
    const due = waiting.filter((waiter) => all || waiter.upTo <= seen);
    waiting = waiting.filter((waiter) => !due.includes(waiter));
    for (const waiter of due) waiter.resolve();
  };
  const caughtUp = (upTo) => (upTo <= seen ? undefined : new Promise((resolve) => {
    const waiter = { upTo, resolve };
    waiting.push(waiter);
    setTimeout(() => {
      waiting = waiting.filter((other) => other !== waiter);
      resolve();
    }, 3000);
  }));
  stream.onerror = () => release(true);
  stream.onmessage = (message) => {
    seen = Math.max(seen, Number(message.lastEventId) || 0);
    let event;
    try {
      event = JSON.parse(message.data);
    } catch {
      event = null;
    }
    if (event) deliver(event.name, event.args);
    release(false);
  };
  async function call(method, args) {
    await ready;
    let response;
    try {
      response = await fetch('/bridge/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Tavix-Token': token },
        body: JSON.stringify({ method, args }),
      });
    } catch {
      throw 'the workbench is not reachable';
    }
    let body;
    try {
      body = await response.json();
    } catch {
      throw 'the workbench answered with status ' + response.status;
    }
    await caughtUp(Number(response.headers.get('X-Tavix-Events')) || 0);
    if (body && Object.prototype.hasOwnProperty.call(body, 'error')) throw String(body.error);
    return body ? body.result : undefined;
  }
  return { call, listen(fn) { deliver = fn; } };
})();
