#pragma once
// The script that the window injects into its page before any of the page's
// own scripts run. It defines the page's whole view of the application:
//
//   window.parlix.call(name, ...args) -> Promise
//     runs the named operation; resolves with its result (or with nothing for
//     an operation that only reports errors), rejects with an Error whose
//     message is the operation's error text.
//   window.parlix.on(event, handler) -> unsubscribe function
//     handler(payload) runs for every event of that name.
//
// Calls travel as one JSON text {"name", "args"} through the script message
// handler "parlix", whose reply settles the promise. Events arrive through
// window.parlix.__emit(event, payload), called by the window; it returns how
// many listeners it reached.

namespace parlix::desktop {

inline constexpr const char* kPageScript = R"js((function () {
  'use strict';
  if (window.parlix) return;
  const handler = window.webkit.messageHandlers.parlix;
  const listeners = new Map();
  const api = {
    call(name, ...args) {
      try {
        return handler.postMessage(JSON.stringify({ name: String(name), args }));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    on(event, fn) {
      if (typeof fn !== 'function') throw new TypeError('parlix.on: handler must be a function');
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (payload) => fn(payload);
      set.add(entry);
      return () => { set.delete(entry); };
    },
    __emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return 0;
      let reached = 0;
      for (const fn of Array.from(set)) {
        reached++;
        try { fn(payload); } catch (e) { console.error(e); }
      }
      return reached;
    },
  };
  Object.defineProperty(window, 'parlix', { value: Object.freeze(api), enumerable: true });
})();)js";

}  // namespace parlix::desktop
