// The page's side of the shell bridge, injected at document start into the application's own
// pages (top frame only). The shell appends the call with its options, e.g. ({"openLinks":true}).
//
//   window.shell.invoke(command, args) -> Promise  args: a plain object, or a Uint8Array
//   window.shell.listen(event, handler) -> Promise<number>  handler(payload, {event, id})
//   window.shell.unlisten(event, id) -> Promise<void>
(function (options) {
  "use strict";

  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.halvane;
  if (!channel || (window.shell && window.shell.__bridge)) return;
  // Kept from the start, so later page code can't swap the channel under the bridge.
  const post = channel.postMessage.bind(channel);

  function toBase64(bytes) {
    let text = "";
    const chunk = 0x8000;
    for (let i = 0; i < bytes.length; i += chunk) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
    }
    return btoa(text);
  }

  function invoke(command, args) {
    let message;
    try {
      if (typeof command !== "string") throw new TypeError("the command name must be a string");
      if (args instanceof Uint8Array) {
        message = JSON.stringify({ command: command, bytes: toBase64(args) });
      } else {
        message = JSON.stringify({ command: command, args: args === undefined ? {} : args });
      }
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    return post(message).then(function (reply) {
      let envelope;
      try {
        envelope = JSON.parse(reply);
      } catch (error) {
        throw "the shell did not answer " + command;
      }
      if (envelope === null || typeof envelope !== "object") {
        throw "the shell did not answer " + command;
      }
      if (envelope.ok === true) return envelope.value;
      throw envelope.error;
    });
  }

  // Subscriptions of this page. The shell may deliver an event for a subscription before the
  // page has its id (the answer to listen is still on its way): such events wait in `early`
  // while a listen for their event is pending and are handed over when the id arrives.
  const listeners = new Map(); // id -> { event, handler }
  const pending = new Map(); // event -> number of listen calls waiting for their id
  const early = new Map(); // id -> { event, payloads }

  function call(handler, payload, event, id) {
    try {
      handler(payload, { event: event, id: id });
    } catch (error) {
      console.error(error);
    }
  }

  function deliver(event, payloadText, ids) {
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (error) {
      return;
    }
    for (const id of ids) {
      const listener = listeners.get(id);
      if (listener) {
        if (listener.event === event) call(listener.handler, payload, event, id);
      } else if (pending.get(event) > 0) {
        const waiting = early.get(id) || { event: event, payloads: [] };
        waiting.payloads.push(payload);
        early.set(id, waiting);
      }
    }
  }

  function settle(event) {
    const left = (pending.get(event) || 1) - 1;
    if (left > 0) {
      pending.set(event, left);
      return;
    }
    pending.delete(event);
    for (const [id, waiting] of early) {
      if (waiting.event === event) early.delete(id);
    }
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("the handler must be a function");
    pending.set(event, (pending.get(event) || 0) + 1);
    return invoke("event:listen", { event: event }).then(
      function (id) {
        listeners.set(id, { event: event, handler: handler });
        const waiting = early.get(id);
        early.delete(id);
        settle(event);
        if (waiting) for (const payload of waiting.payloads) call(handler, payload, event, id);
        return id;
      },
      function (error) {
        settle(event);
        throw error;
      }
    );
  }

  function unlisten(event, id) {
    listeners.delete(id);
    return invoke("event:unlisten", { event: event, id: id }).then(function () {});
  }

  Object.defineProperty(window, "__halvaneShellDeliver", { value: deliver });
  Object.defineProperty(window, "shell", {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, __bridge: true }),
    enumerable: true,
  });

  // Links that would open a new browsing context (target "_blank", or Ctrl or Shift held) leave
  // through the opener into the user's default program, unless the page has handled the click.
  if (options && options.openLinks) {
    window.addEventListener("click", function (event) {
      if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
      const path = typeof event.composedPath === "function" ? event.composedPath() : [];
      let link = null;
      for (const node of path) {
        if (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) {
          link = node;
          break;
        }
      }
      if (!link || typeof link.href !== "string" || !/^(https?|mailto|tel):/i.test(link.href)) {
        return;
      }
      if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
      event.preventDefault();
      invoke("opener:open_url", { url: link.href }).catch(function (error) {
        console.error(error);
      });
    });
  }
})
