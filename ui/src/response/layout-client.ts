// The page's side of the layout worker: created on first use and kept. The body goes over in parts, one
// task each, and comes back the same way, so no single task on the page's thread copies the whole text.
// Answers carry the counter of their request; a caller drops answers for a body it no longer shows.
import { timingMark } from "../spine/bridge";
import { nextTask } from "../spine/next-task";
import { layoutText, ownParts, PART_CHARS, type BigLayout, type PartText } from "./layout";

type Answer =
  | { n: number; kind: "head"; head: Omit<BigLayout, "parts">; count: number | null }
  | { n: number; kind: "part"; index: number; units: PartText };

interface Pending {
  resolve(layout: BigLayout): void;
  /** The text asked about: its own slices are the parts when it is shown as it is. */
  text: string;
  head?: Omit<BigLayout, "parts">;
  parts: PartText[];
  count: number;
  got: number;
}

let worker: Worker | null = null;
let counter = 0;
const waiting = new Map<number, Pending>();

// A worker's heap is collected only when the worker itself allocates again, so an idle worker would
// keep what it used for the last body (some hundreds of MiB for a 100 MiB one) after its tab is gone.
// Ended once nothing has been asked of it for this long; the next layout starts a fresh one.
export const WORKER_IDLE_MS = 5000;
let idleTimer: ReturnType<typeof setTimeout> | null = null;

function restIdle(): void {
  if (idleTimer !== null) clearTimeout(idleTimer);
  idleTimer = null;
}

function endWhenIdle(): void {
  restIdle();
  if (waiting.size > 0) return;
  idleTimer = setTimeout(() => {
    idleTimer = null;
    if (waiting.size > 0 || !worker) return;
    worker.terminate();
    worker = null;
  }, WORKER_IDLE_MS);
}

function onAnswer(answer: Answer): void {
  const pending = waiting.get(answer.n);
  if (!pending) return;
  if (answer.kind === "head") {
    if (answer.count === null) {
      waiting.delete(answer.n);
      pending.resolve(ownParts(answer.head, pending.text));
      endWhenIdle();
      return;
    }
    pending.head = answer.head;
    pending.count = answer.count;
  } else {
    pending.parts[answer.index] = answer.units;
    pending.got++;
  }
  if (pending.head && pending.got === pending.count) {
    waiting.delete(answer.n);
    pending.resolve({ ...pending.head, parts: pending.parts });
    endWhenIdle();
  }
}

function layoutWorker(): Worker | null {
  if (worker) return worker;
  if (typeof Worker !== "function") return null;
  worker = new Worker(new URL("./layout-worker.ts", import.meta.url), { type: "module" });
  worker.onmessage = (event: MessageEvent<Answer>) => onAnswer(event.data);
  return worker;
}

export async function layOut(text: string, format: boolean): Promise<BigLayout> {
  timingMark("halvero:layout");
  const target = layoutWorker();
  if (!target) return layoutText(text, format);
  restIdle();
  const n = ++counter;
  const done = new Promise<BigLayout>((resolve) => waiting.set(n, { resolve, text, parts: [], count: -1, got: 0 }));
  for (let at = 0; at < text.length; at += PART_CHARS) {
    target.postMessage({ n, kind: "part", text: text.slice(at, at + PART_CHARS) });
    if (at + PART_CHARS < text.length) await nextTask();
  }
  target.postMessage({ n, kind: "go", format });
  timingMark("halvero:layout-sent");
  return done.finally(() => timingMark("halvero:laid-out"));
}
