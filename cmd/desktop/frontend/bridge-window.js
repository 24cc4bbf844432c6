// The window's transport: each call is posted to the window's message handler with an id of its
// own, and the window settles it through window.__tavixSettle; events arrive through
// window.__tavixEmit.
const transport = (() => {
  const pending = new Map();
  let next = 0;
  let deliver = () => {};
  Object.defineProperty(window, '__tavixSettle', {
    value: (id, ok, value) => {
      const waiter = pending.get(id);
      if (!waiter) return;
      pending.delete(id);
      if (ok) waiter.resolve(value);
      else waiter.reject(String(value));
    },
  });
  Object.defineProperty(window, '__tavixEmit', { value: (name, args) => deliver(name, args) });
  return {
    call: (method, args) => new Promise((resolve, reject) => {
      const id = ++next;
      pending.set(id, { resolve, reject });
      window.webkit.messageHandlers.tavix.postMessage(JSON.stringify({ id, method, args }));
    }),
    listen(fn) { deliver = fn; },
  };
})();
