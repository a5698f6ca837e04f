// The part of a script worker that runs before the user's code: it takes away the network, replaces the
// console, and on the page's one message builds `client`, `request` and `response`, calls the user's
// function and posts back what the script recorded. Plain ES2020 script text: the worker source embeds
// it after the helper library and calls it with the helper object, the texts, the number of lines before
// the user's code, and the user's function (declared, and so hoisted, at the end of the source).
function halveroWorkerRuntime(halvero, texts, preludeLines, userScript) {
  "use strict";
  var scope = globalThis;
  var post = scope.postMessage.bind(scope);
  var ownUrl = scope.location && typeof scope.location.href === "string" ? scope.location.href : "";
  var MAX_LOGS = 500;

  // V8 keeps ten frames by default; a user line deep under helper calls must still be found.
  if (typeof Error.stackTraceLimit === "number") Error.stackTraceLimit = 100;

  // ---- network lock-down ----

  var NETWORK = [
    "fetch",
    "XMLHttpRequest",
    "WebSocket",
    "EventSource",
    "WebTransport",
    "importScripts",
    "BroadcastChannel",
    "indexedDB",
    "caches",
    "Worker",
    "SharedWorker",
  ];
  NETWORK.forEach(function (name) {
    var blocked = function () {
      throw new Error(name + texts.notAvailable);
    };
    for (var target = scope; target; target = Object.getPrototypeOf(target)) {
      if (target !== scope && !Object.prototype.hasOwnProperty.call(target, name)) continue;
      try {
        Object.defineProperty(target, name, { value: blocked, writable: false, configurable: false });
      } catch (e) {
        // Some hosts refuse on a prototype; the own property on the global still shadows it.
      }
    }
  });

  if (typeof scope.btoa !== "function") scope.btoa = halvero.base64.encode;
  if (typeof scope.atob !== "function") scope.atob = halvero.base64.decode;

  // ---- formatting ----

  function jsonOrString(value, indent) {
    try {
      var text = JSON.stringify(value, null, indent);
      return text === undefined ? String(value) : text;
    } catch (e) {
      try {
        return String(value);
      } catch (ignored) {
        return Object.prototype.toString.call(value);
      }
    }
  }

  // How globals and request variables store a value.
  function storedText(value) {
    if (value === null || value === undefined) return "";
    if (typeof value === "string") return value;
    return jsonOrString(value);
  }

  function lineText(values) {
    return values
      .map(function (value) {
        return typeof value === "string" ? value : jsonOrString(value, 2);
      })
      .join(" ");
  }

  function messageOf(thrown) {
    try {
      if (thrown !== null && typeof thrown === "object" && typeof thrown.message === "string" && thrown.message !== "")
        return thrown.message;
      return String(thrown);
    } catch (e) {
      return Object.prototype.toString.call(thrown);
    }
  }

  // The first stack frame in this worker's own source that lies in the user's code, as a user line.
  function lineOf(thrown) {
    var stack;
    try {
      stack = thrown !== null && typeof thrown === "object" ? thrown.stack : undefined;
    } catch (e) {
      return undefined;
    }
    if (typeof stack !== "string" || ownUrl === "") return undefined;
    var marker = ownUrl + ":";
    for (var at = stack.indexOf(marker); at >= 0; at = stack.indexOf(marker, at + 1)) {
      var found = /^(\d+):\d+/.exec(stack.slice(at + marker.length));
      if (found) {
        var line = Number(found[1]) - preludeLines;
        if (line > 0) return line;
      }
    }
    return undefined;
  }

  function withLine(record, thrown) {
    var line = lineOf(thrown);
    if (line !== undefined) record.line = line;
    return record;
  }

  class AssertionError extends Error {
    constructor(message) {
      super(message);
      this.name = "AssertionError";
    }
  }

  var EXIT = Object.freeze({ exit: true });

  // ---- the objects a script sees ----

  function own(record, name) {
    return record !== null && typeof record === "object" && Object.prototype.hasOwnProperty.call(record, name);
  }

  function lookup(record, name) {
    return own(record, name) ? record[name] : null;
  }

  function textMap(record) {
    var map = new Map();
    if (record !== null && typeof record === "object") {
      Object.keys(record).forEach(function (name) {
        map.set(name, storedText(record[name]));
      });
    }
    return map;
  }

  function plain(map) {
    return Object.fromEntries(map);
  }

  // Response headers arrive as a list of {name, value}; a name-to-value record is accepted too.
  function headerPairs(headers) {
    if (Array.isArray(headers)) {
      return headers
        .filter(function (h) {
          return h && h.enabled !== false;
        })
        .map(function (h) {
          return [String(h.name), h.value === null || h.value === undefined ? "" : String(h.value)];
        });
    }
    if (headers !== null && typeof headers === "object") {
      return Object.keys(headers).flatMap(function (name) {
        var values = Array.isArray(headers[name]) ? headers[name] : [headers[name]];
        return values.map(function (v) {
          return [name, String(v)];
        });
      });
    }
    return [];
  }

  function valuesNamed(pairs, name) {
    var wanted = String(name).toLowerCase();
    return pairs
      .filter(function (pair) {
        return pair[0].toLowerCase() === wanted;
      })
      .map(function (pair) {
        return pair[1];
      });
  }

  function scriptHeader(pair) {
    return {
      name: pair[0],
      getRawValue: function () {
        return pair[1];
      },
      tryGetSubstitutedValue: function () {
        return pair[1];
      },
    };
  }

  function buildRequest(spec, vars, env, requestVars) {
    var pairs = headerPairs(spec.headers);
    var raw = function (value) {
      return value === null || value === undefined ? "" : String(value);
    };
    return {
      method: spec.method,
      url: {
        getRaw: function () {
          return raw(spec.url);
        },
        tryGetSubstituted: function () {
          return typeof spec.resolvedUrl === "string" ? spec.resolvedUrl : raw(spec.url);
        },
      },
      body: {
        getRaw: function () {
          return raw(spec.body);
        },
        tryGetSubstituted: function () {
          return typeof spec.resolvedBody === "string" ? spec.resolvedBody : raw(spec.body);
        },
      },
      headers: {
        all: function () {
          return pairs.map(scriptHeader);
        },
        findByName: function (name) {
          var wanted = String(name).toLowerCase();
          for (var i = 0; i < pairs.length; i++) {
            if (pairs[i][0].toLowerCase() === wanted) return scriptHeader(pairs[i]);
          }
          return null;
        },
      },
      variables: {
        set: function (name, value) {
          requestVars.set(String(name), storedText(value));
        },
        get: function (name) {
          var key = String(name);
          if (requestVars.has(key)) return requestVars.get(key);
          return lookup(vars, key);
        },
      },
      environment: {
        get: function (name) {
          return lookup(env, String(name));
        },
      },
    };
  }

  function parsedBody(text, contentType) {
    if (typeof text !== "string" || text === "") return null;
    if (/json/i.test(contentType) || /^\s*[[{]/.test(text)) {
      try {
        return JSON.parse(text);
      } catch (e) {
        return text;
      }
    }
    return text;
  }

  function buildResponse(data) {
    var pairs = headerPairs(data.headers);
    var type =
      typeof data.contentType === "string" ? data.contentType : valuesNamed(pairs, "content-type")[0] || "";
    var parts = type.split(";");
    var second = parts[1];
    var charset = second !== undefined && second.indexOf("=") >= 0 ? second.slice(second.indexOf("=") + 1).trim() : "";
    return {
      status: data.status,
      body: parsedBody(data.bodyText, type),
      headers: {
        valueOf: function (name) {
          var values = valuesNamed(pairs, name);
          return values.length > 0 ? values[0] : null;
        },
        valuesOf: function (name) {
          return valuesNamed(pairs, name);
        },
      },
      contentType: { mimeType: parts[0].trim(), charset: charset || "utf-8" },
    };
  }

  // ---- the run ----

  scope.onmessage = function (event) {
    scope.onmessage = null;
    var context = event.data || {};
    var tests = [];
    var logs = [];
    var globals = textMap(context.globals);
    var requestVars = new Map();

    function log(level, values) {
      if (logs.length < MAX_LOGS) logs.push({ level: level, text: lineText(values) });
    }
    function logger(level) {
      return function () {
        log(level, Array.prototype.slice.call(arguments));
      };
    }
    var scriptConsole = Object.freeze({
      log: logger("log"),
      info: logger("log"),
      debug: logger("log"),
      warn: logger("warn"),
      error: logger("error"),
    });
    try {
      Object.defineProperty(scope, "console", { value: scriptConsole, writable: true, configurable: true });
    } catch (e) {
      scope.console = scriptConsole;
    }

    var client = {
      global: {
        set: function (name, value) {
          globals.set(String(name), storedText(value));
        },
        get: function (name) {
          var key = String(name);
          return globals.has(key) ? globals.get(key) : null;
        },
        clear: function (name) {
          globals.delete(String(name));
        },
        clearAll: function () {
          globals.clear();
        },
        isEmpty: function () {
          return globals.size === 0;
        },
      },
      test: function (name, fn) {
        try {
          fn();
          tests.push({ name: String(name), passed: true });
        } catch (thrown) {
          if (thrown === EXIT) throw thrown;
          tests.push(withLine({ name: String(name), passed: false, error: messageOf(thrown) }, thrown));
        }
      },
      assert: function (condition, message) {
        if (!condition) throw new AssertionError(message ? String(message) : texts.assertionFailed);
      },
      log: logger("log"),
      exit: function () {
        throw EXIT;
      },
    };

    var request = buildRequest(context.request || {}, context.vars, context.env, requestVars);
    var response = context.response ? buildResponse(context.response) : null;

    var error = null;
    try {
      userScript.call(undefined, client, request, response);
    } catch (thrown) {
      if (thrown === EXIT) {
        // exit() ends the script quietly.
      } else if (thrown instanceof AssertionError) {
        tests.push(withLine({ name: texts.assertionTest, passed: false, error: thrown.message }, thrown));
      } else {
        error = withLine({ message: messageOf(thrown) }, thrown);
      }
    }
    post({
      halveroResult: { tests: tests, logs: logs, globals: plain(globals), requestVars: plain(requestVars), error: error },
    });
  };
}
