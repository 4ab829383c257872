// Stands in for the shell's page bridge in the browser tests. It is injected before the page's
// own script runs, as the shell's bridge is, and answers commands from a scripted table:
//   { resolve: value }        resolves the call with value
//   { reject: text }          rejects it with text
//   { pending: true }         keeps it waiting until the test settles it
//   { sequence: [reply...] }  one reply per call, the last one repeated
// The test reads and steers it through window.__fake.
(() => {
  const config = window.__fakeConfig || { replies: {} };
  const replies = new Map(Object.entries(config.replies));
  const listeners = new Map();
  const waiting = new Map();
  const calls = [];

  function answer(command, reply) {
    if (reply.pending) {
      return new Promise((resolve, reject) => {
        const queue = waiting.get(command) || [];
        queue.push({ resolve, reject });
        waiting.set(command, queue);
      });
    }
    if ('reject' in reply) return Promise.reject(reply.reject);
    return Promise.resolve(reply.resolve === undefined ? null : reply.resolve);
  }

  window.__fake = {
    calls,
    setReply(command, reply) {
      replies.set(command, reply);
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) || []) handler(payload === undefined ? null : payload);
    },
    settle(command, outcome) {
      const next = (waiting.get(command) || []).shift();
      if (!next) throw new Error(`no ${command} call is waiting`);
      if ('reject' in outcome) next.reject(outcome.reject);
      else next.resolve(outcome.resolve);
    },
    listening(event) {
      return (listeners.get(event) || []).length;
    },
  };

  window.shell = {
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args === undefined ? {} : args)) });
      const reply = replies.get(command);
      if (!reply) return Promise.reject(`Command ${command} not found`);
      if (reply.sequence) {
        const next = reply.sequence.length > 1 ? reply.sequence.shift() : reply.sequence[0];
        return answer(command, next);
      }
      return answer(command, reply);
    },
    listen(event, handler) {
      const handlers = listeners.get(event) || [];
      handlers.push(handler);
      listeners.set(event, handlers);
      return Promise.resolve(handlers.length);
    },
    unlisten() {
      return Promise.resolve();
    },
  };
})();
