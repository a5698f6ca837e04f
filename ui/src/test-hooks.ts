// Built into the page only when the program is built with HALVERO_TEST_HOOKS (the interface is then
// built with VITE_HALVERO_TEST_HOOKS=1): what the end-to-end test reaches in the real window that the
// page offers no other way. Each entry goes through the same lazy loader the features use.
import { loadSandbox } from "./sandbox/load";
import type { ScriptContext, ScriptKind, ScriptResult } from "./sandbox/types";

interface TestHooks {
  runScript(kind: ScriptKind, code: string, context: ScriptContext): Promise<ScriptResult>;
}

declare global {
  interface Window {
    __HALVERO_TEST__?: TestHooks;
  }
}

window.__HALVERO_TEST__ = Object.freeze({
  runScript: (kind: ScriptKind, code: string, context: ScriptContext) =>
    loadSandbox().then((sandbox) => sandbox.runScript(kind, code, context)),
});
