// The page's one way to the back end, the same in both shells. window.tavix.desktop.<Method>
// (...args) returns a promise of the method's JSON result; a failure rejects with the bare error
// text. window.tavix.on(name, handler) subscribes to an event. The shell serves this file as
// "/bridge.js", wrapped together with the names of the bound methods (`methods`) and the
// transport of its own kind (`transport`: call(method, args) returning a promise, and
// listen(deliver) taking the function that receives each event's name and arguments).
const handlers = new Map();
transport.listen((name, args) => {
  for (const handler of handlers.get(name) || []) {
    try {
      handler(...args);
    } catch (error) {
      console.error(error);
    }
  }
});
const desktop = {};
for (const name of methods) desktop[name] = (...args) => transport.call(name, args);
Object.defineProperty(window, 'tavix', {
  value: Object.freeze({
    desktop: Object.freeze(desktop),
    on(name, handler) {
      if (!handlers.has(name)) handlers.set(name, []);
      handlers.get(name).push(handler);
    },
  }),
});
