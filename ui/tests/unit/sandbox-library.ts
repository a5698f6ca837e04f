// Loads the helper library the way a host does: as plain script text, here in an empty JavaScript realm
// (no DOM, no TextEncoder, no crypto), which is all the command-line tool's QuickJS offers.
import { readFileSync } from "node:fs";
import { runInNewContext } from "node:vm";
import { helpersCall } from "../../src/sandbox/extensions";

export const LIBRARY = readFileSync(new URL("../../src/sandbox/helper-library.js", import.meta.url), "utf8");

export type Helpers = Record<string, any>;

export function bareHelpers(globals: Record<string, unknown> = {}, extensions = "[]"): Helpers {
  return runInNewContext(`${LIBRARY}\nhalveroHelpers(${extensions});`, { ...globals }) as Helpers;
}

// The same text in this realm, where the test can control the clock.
export function localHelpers(): Helpers {
  return new Function(`${LIBRARY}\nreturn halveroHelpers([]);`)() as Helpers;
}

// The helper object exactly as the sandbox builds it, with every extension listed in the sandbox's seam
// (the assertion check among them), again in an empty realm.
export function sandboxHelpers(): Helpers {
  return runInNewContext(`${LIBRARY}\n${helpersCall()};`, {}) as Helpers;
}
