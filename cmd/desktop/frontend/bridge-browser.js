// The browser shell's transport: calls over loopback HTTP carrying the start-up token, events over
// an event stream. The token arrives in the address's fragment; it is taken from there and the
// fragment is cleared at once, so it stays out of the address bar, the history and anything that
// reads the address later. (A reload therefore needs the address the shell printed.)
const transport = (() => {
  const token = new URLSearchParams(location.hash.slice(1)).get('token') || '';
  if (location.hash) history.replaceState(history.state, '', location.pathname + location.search);
  let deliver = () => {};
  let opened;
  // Calls wait until the event stream is open, so no event of a call can be missed.
  const ready = new Promise((resolve) => { opened = resolve; });
  const stream = new EventSource('/bridge/events?token=' + encodeURIComponent(token));
  stream.onopen = () => opened();
  setTimeout(() => opened(), 3000);
  stream.onmessage = (message) => {
    let event;
    try {
      event = JSON.parse(message.data);
    } catch {
      return;
    }
    deliver(event.name, event.args);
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
    if (body && Object.prototype.hasOwnProperty.call(body, 'error')) throw String(body.error);
    return body ? body.result : undefined;
  }
  return { call, listen(fn) { deliver = fn; } };
})();
