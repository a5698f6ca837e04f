// The text of a script worker: the prelude, the user's code as the body of a function, a closing line.
// The user's code is part of the worker's own source (loaded from an object URL), so nothing is ever
// evaluated from a string and the page's policy needs no 'unsafe-eval'.
import helperLibrary from "./helper-library.js?raw";
import workerRuntime from "./worker-runtime.js?raw";
import { helperExtensions, helpersCall } from "./extensions";
import { workerTexts } from "./texts";

export interface WorkerSource {
  text: string;
  // Lines before the user's first line; an engine line minus this is the user's line.
  preludeLines: number;
}

const LINES_MARK = "__HALVERO_PRELUDE_LINES__";

// Line numbers count "\n" only, so the prelude must hold no other line terminator.
function plainLines(text: string): string {
  return text.replace(/\r\n?/g, "\n").replace(/[\u2028\u2029]/g, (c) => `\\u${c.charCodeAt(0).toString(16)}`);
}

export function workerSource(code: string, extensions: readonly string[] = helperExtensions): WorkerSource {
  const prelude = plainLines(
    [
      '"use strict";',
      helperLibrary,
      `const halvero = ${helpersCall(extensions)};`,
      workerRuntime,
      `halveroWorkerRuntime(halvero, ${JSON.stringify(workerTexts)}, ${LINES_MARK}, __halveroScript);`,
      "function __halveroScript(client, request, response) {",
    ].join("\n"),
  );
  const preludeLines = prelude.split("\n").length;
  return { text: `${prelude.replace(LINES_MARK, String(preludeLines))}\n${code}\n}\n`, preludeLines };
}
