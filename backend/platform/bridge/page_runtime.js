// The page's side of the bridge, injected by the host before any page script
// runs. It publishes window.nivra.app.App.<Operation>(...args) and
// window.nivra.events.on(name, handler); how calls and events travel is the
// transport's business, so the desktop window and the loopback test host
// share everything else.
//
// The host appends the call `(transport, methods)`, where `methods` lists
// {name, returnsValue} for every bound operation and `transport` has
//   send(id, method, args)  hand one call to the host,
//   watch(name)             the page now listens to `name` (may be a no-op),
//   start(host)             receives {settle(id, answer), deliver(name, payload)}.
// An answer is {"result": value} or {"error": text}.
(function (transport, methods) {
  "use strict";

  const pending = new Map();
  let nextId = 1;
  // Each registration is its own entry, so registering the same function
  // twice delivers twice and each handle removes only its own registration.
  const listeners = new Map();

  function call(method, returnsValue, args) {
    return new Promise(function (resolve, reject) {
      const id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject, returnsValue: returnsValue });
      try {
        transport.send(id, method, args);
      } catch (err) {
        pending.delete(id);
        reject(String(err && err.message ? err.message : err));
      }
    });
  }

  function settle(id, answer) {
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    if (answer && Object.prototype.hasOwnProperty.call(answer, "error")) {
      waiting.reject(String(answer.error));
    } else if (waiting.returnsValue) {
      waiting.resolve(answer ? answer.result : null);
    } else {
      waiting.resolve(undefined);
    }
  }

  // Only the listeners registered at this moment hear the event; nothing is
  // kept for listeners that come later.
  function deliver(name, payload) {
    const entries = listeners.get(name);
    if (!entries) return;
    for (const entry of Array.from(entries)) {
      if (!entries.has(entry)) continue;
      try {
        entry.handler(payload);
      } catch (err) {
        console.error(err);
      }
    }
  }

  function on(name, handler) {
    if (typeof handler !== "function") throw new TypeError("handler must be a function");
    let entries = listeners.get(name);
    if (!entries) {
      entries = new Set();
      listeners.set(name, entries);
      transport.watch(name);
    }
    const entry = { handler: handler };
    entries.add(entry);
    return function off() {
      entries.delete(entry);
    };
  }

  const App = {};
  for (const method of methods) {
    App[method.name] = function () {
      return call(method.name, method.returnsValue, Array.prototype.slice.call(arguments));
    };
  }

  Object.defineProperty(window, "nivra", {
    value: Object.freeze({
      app: Object.freeze({ App: Object.freeze(App) }),
      events: Object.freeze({ on: on }),
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
  transport.start({ settle: settle, deliver: deliver });
})
