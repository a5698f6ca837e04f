// Runs one pre-request or response script in a fresh dedicated worker with no network access and a
// 5-second limit. The promise always resolves: every failure becomes the result's error.
import { errorText } from "../common/error-text";
import { workerSource } from "./source";
import { texts } from "./texts";
import type { ScriptContext, ScriptError, ScriptKind, ScriptLog, ScriptResult, ScriptTest } from "./types";

export const SCRIPT_TIME_LIMIT_MS = 5000;

type Outcome = Omit<ScriptResult, "kind" | "ms">;

function failure(context: ScriptContext, error: ScriptError): Outcome {
  return { tests: [], logs: [], globals: { ...context.globals }, requestVars: {}, error };
}

function textRecord(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (value !== null && typeof value === "object")
    for (const [name, v] of Object.entries(value)) if (typeof v === "string") out[name] = v;
  return out;
}

function isLine(line: unknown): line is number {
  return typeof line === "number" && Number.isInteger(line) && line > 0;
}

function withLine<T extends object>(record: T, line: unknown): T & { line?: number } {
  return isLine(line) ? { ...record, line } : record;
}

// What the worker's runtime posts; anything else (a script calling postMessage itself) is ignored.
function readOutcome(data: unknown): Outcome | null {
  const posted = (data as { halveroResult?: unknown } | null)?.halveroResult as Record<string, unknown> | undefined;
  if (!posted || typeof posted !== "object") return null;
  const tests: ScriptTest[] = (Array.isArray(posted.tests) ? posted.tests : []).map((t: Record<string, unknown>) =>
    t.passed === true
      ? { name: String(t.name), passed: true }
      : withLine({ name: String(t.name), passed: false, error: String(t.error) }, t.line),
  );
  const logs: ScriptLog[] = (Array.isArray(posted.logs) ? posted.logs : []).map((l: Record<string, unknown>) => ({
    level: l.level === "warn" || l.level === "error" ? l.level : "log",
    text: String(l.text),
  }));
  const raw = posted.error as Record<string, unknown> | null | undefined;
  const error = raw ? withLine({ message: String(raw.message) }, raw.line) : null;
  return { tests, logs, globals: textRecord(posted.globals), requestVars: textRecord(posted.requestVars), error };
}

// Engines prefix uncaught errors with "Uncaught"; the user wants the error itself.
function uncaughtMessage(message: string): string {
  return message.replace(/^Uncaught\s*/, "");
}

// Plain data only: whatever the caller's objects hold, the worker gets a clone it can always receive.
function postable(context: ScriptContext): unknown {
  return JSON.parse(JSON.stringify({ ...context, response: context.response ?? null }));
}

export function runScript(kind: ScriptKind, code: string, context: ScriptContext): Promise<ScriptResult> {
  return new Promise((resolve) => {
    const { text, preludeLines } = workerSource(code);
    const started = performance.now();
    let url = "";
    let worker: Worker;
    try {
      url = URL.createObjectURL(new Blob([text], { type: "text/javascript" }));
      worker = new Worker(url);
    } catch (error) {
      if (url) URL.revokeObjectURL(url);
      resolve({ kind, ...failure(context, { message: texts.cannotStart(errorText(error)) }), ms: 0 });
      return;
    }

    let finished = false;
    const finish = (outcome: Outcome, ms = Math.round(performance.now() - started)) => {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      worker.terminate();
      URL.revokeObjectURL(url);
      resolve({ kind, ...outcome, ms });
    };
    const timer = setTimeout(() => finish(failure(context, { message: texts.stopped })), SCRIPT_TIME_LIMIT_MS);

    worker.onmessage = (event: MessageEvent) => {
      const outcome = readOutcome(event.data);
      if (outcome) finish(outcome);
    };
    worker.onerror = (event: ErrorEvent) => {
      event.preventDefault();
      // A worker whose source could not even be loaded reports a bare error without a message.
      if (typeof event.message !== "string" || event.message === "") {
        finish(failure(context, { message: texts.cannotStart(texts.workerDidNotLoad) }), 0);
        return;
      }
      finish(failure(context, withLine({ message: uncaughtMessage(event.message) }, event.lineno - preludeLines)));
    };
    try {
      worker.postMessage(postable(context));
    } catch (error) {
      finish(failure(context, { message: texts.cannotStart(errorText(error)) }), 0);
    }
  });
}
