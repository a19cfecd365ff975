import { act } from '@testing-library/preact';

// A stand-in for the desktop shell's page bridge. Every call stays pending
// until the test answers or fails it, so tests control the order of answers.
export function installFakeBridge() {
  const calls = [];
  const listeners = [];

  window.parlix = {
    call(name, ...args) {
      return new Promise((resolve, reject) => {
        calls.push({ name, args, resolve, reject, settled: false });
      });
    },
    on(event, handler) {
      const entry = { event, handler };
      listeners.push(entry);
      return () => {
        const i = listeners.indexOf(entry);
        if (i >= 0) listeners.splice(i, 1);
      };
    },
  };

  const callsOf = (name) => calls.filter((c) => c.name === name);

  // Settles the oldest pending call of `name` (or the given call) and lets
  // React apply the outcome.
  async function settle(nameOrCall, how, value) {
    const call =
      typeof nameOrCall === 'string' ? callsOf(nameOrCall).find((c) => !c.settled) : nameOrCall;
    if (!call) throw new Error(`no pending ${nameOrCall} call`);
    call.settled = true;
    await act(async () => {
      call[how](value);
    });
  }

  return {
    calls,
    callsOf,
    names: () => calls.map((c) => c.name),
    answer: (nameOrCall, value) => settle(nameOrCall, 'resolve', value),
    fail: (nameOrCall, error) => settle(nameOrCall, 'reject', error),
    listenerCount: (event) => listeners.filter((l) => l.event === event).length,
    emit: (event, payload) =>
      act(async () => {
        for (const l of listeners.filter((x) => x.event === event)) l.handler(payload);
      }),
  };
}
