// The page side of the native command bridge. The desktop shell embeds this text, puts its per-process key
// in place of the placeholder and runs it at document start in the top frame, before any page script. The
// key stays inside this closure; everything the page may use is the frozen window.__HALVERO__.
(function () {
  "use strict";

  var KEY = "__HALVERO_KEY__";
  var CHANNEL_PREFIX = "__CHANNEL__:";

  // Taken now, before page scripts run, so a page that later replaces JSON.stringify, Function.prototype
  // or the message handler's postMessage never sees the text that carries the key.
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var hasOwn = Function.prototype.call.bind(Object.prototype.hasOwnProperty);
  var ownKeys = Object.keys;
  var PromiseCtor = Promise;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.halvero;
  var post = handler && typeof handler.postMessage === "function" ? handler.postMessage.bind(handler) : null;
  var load = typeof window.fetch === "function" ? window.fetch.bind(window) : null;

  // Per channel id (as text): the next index to hand over, messages that arrived early, the page's
  // Channel object, and the calls waiting for a number of messages.
  var streams = new Map();
  var nextChannelId = 1;

  function stream(id) {
    var key = String(id);
    var s = streams.get(key);
    if (!s) {
      s = { next: 0, early: new Map(), channel: null, waiters: [] };
      streams.set(key, s);
    }
    return s;
  }

  function hand(s, payloadText) {
    var message;
    try {
      message = parse(payloadText);
    } catch (e) {
      // The shell always sends JSON; a broken payload is skipped but still counted so calls settle.
      console.error("halvero: dropped a channel message that is not JSON");
      return;
    }
    var ch = s.channel;
    if (ch && typeof ch.onmessage === "function") ch.onmessage(message);
  }

  function wakeWaiters(s) {
    var still = [];
    for (var i = 0; i < s.waiters.length; i++) {
      var w = s.waiters[i];
      if (s.next >= w.count) w.done();
      else still.push(w);
    }
    s.waiters = still;
  }

  function deliver(id, index, payloadText) {
    var s = stream(id);
    var at = Number(index);
    if (!(at >= s.next) || s.early.has(at)) return;
    s.early.set(at, payloadText);
    while (s.early.has(s.next)) {
      var text = s.early.get(s.next);
      s.early.delete(s.next);
      s.next += 1;
      try {
        hand(s, text);
      } catch (e) {
        // A throwing page handler must not stall later messages or the calls that wait for them.
        setTimeout(function () { throw e; });
      }
    }
    wakeWaiters(s);
  }

  function untilDelivered(id, count) {
    var s = stream(id);
    if (s.next >= count) return PromiseCtor.resolve();
    return new PromiseCtor(function (resolve) {
      s.waiters.push({ count: count, done: resolve });
    });
  }

  function settle(replyText, resolve, reject, fetched) {
    var reply;
    try {
      if (typeof replyText !== "string") throw new TypeError("not text");
      reply = parse(replyText);
      if (reply === null || typeof reply !== "object") throw new TypeError("not an object");
    } catch (e) {
      reject("malformed reply from the desktop shell");
      return;
    }
    // A large reply waits in the shell, to be fetched once as a stream of its own scheme.
    if (!fetched && typeof reply.shelved === "string" && !hasOwn(reply, "ok") && !hasOwn(reply, "err")) {
      if (!load) {
        reject("the desktop shell's reply could not be fetched");
        return;
      }
      load(reply.shelved)
        .then(function (response) {
          if (!response.ok) throw new TypeError("status " + response.status);
          return response.text();
        })
        .then(
          function (text) { settle(text, resolve, reject, true); },
          function () { reject("the desktop shell's reply could not be fetched"); }
        );
      return;
    }
    var events = reply.events && typeof reply.events === "object" ? reply.events : {};
    var waits = ownKeys(events).map(function (id) {
      return untilDelivered(id, Number(events[id]) || 0);
    });
    PromiseCtor.all(waits).then(function () {
      if (hasOwn(reply, "err")) reject(reply.err);
      else resolve(hasOwn(reply, "ok") ? reply.ok : null);
    });
  }

  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      if (!post) {
        reject("the desktop shell's message handler is missing");
        return;
      }
      var argsText;
      try {
        argsText = stringify(args === undefined ? {} : args);
      } catch (e) {
        reject("arguments of " + String(cmd) + " cannot be sent: " + (e && e.message ? e.message : String(e)));
        return;
      }
      // Built by hand so the key never passes through anything the page can hook (toJSON on prototypes).
      var text = '{"key":"' + KEY + '","cmd":' + stringify(String(cmd)) + ',"args":' + (argsText === undefined ? "null" : argsText) + "}";
      var pending;
      try {
        pending = post(text);
      } catch (e) {
        reject(e && e.message !== undefined ? e.message : e);
        return;
      }
      PromiseCtor.resolve(pending).then(
        function (replyText) { settle(replyText, resolve, reject); },
        function (e) { reject(e && e.message !== undefined ? e.message : e); }
      );
    });
  }

  function Channel(onmessage) {
    if (!(this instanceof Channel)) throw new TypeError("Channel must be created with new");
    var id = nextChannelId++;
    defineProperty(this, "id", { value: id, enumerable: true });
    this.onmessage = typeof onmessage === "function" ? onmessage : null;
    stream(id).channel = this;
  }
  Channel.prototype.toJSON = function () {
    return CHANNEL_PREFIX + this.id;
  };
  freeze(Channel.prototype);
  freeze(Channel);

  defineProperty(window, "__HALVERO__", {
    value: freeze({ invoke: invoke, Channel: Channel, __deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
