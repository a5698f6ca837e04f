// Runs the injected bridge script in a fresh script context that stands in for the webview page, with a
// fake native message handler whose replies the test controls.
import { readFileSync } from "node:fs";
import vm from "node:vm";

export const KEY = "00112233445566778899aabbccddeeff";

export interface Posted {
  text: string;
  reply: (text: unknown) => void;
  fail: (error: unknown) => void;
}

export interface ShellPage {
  window: Record<string, any>;
  posted: Posted[];
  run: (code: string) => unknown;
}

const source = readFileSync(new URL("../../bridge-inject/inject.js", import.meta.url), "utf8");

// `fetch`, when given, is the page's own (the bridge fetches large replies with it).
export function loadShellPage(fetch?: (url: string) => Promise<unknown>): ShellPage {
  const posted: Posted[] = [];
  const postMessage = (text: string) =>
    new Promise((resolve, reject) => posted.push({ text, reply: resolve, fail: reject }));
  const page = vm.createContext({ console, setTimeout, fetch, webkit: { messageHandlers: { halvero: { postMessage } } } });
  const run = (code: string) => vm.runInContext(code, page);
  run("var window = globalThis;");
  run(source.replace("__HALVERO_KEY__", KEY));
  return { window: page as Record<string, any>, posted, run };
}

// Lets every pending promise callback and timer run.
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
