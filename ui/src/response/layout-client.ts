// The page's side of the layout worker: created on first use and kept; each answer carries the counter of
// its request, and a caller drops answers for a body it no longer shows.
import { layoutText, type BigLayout } from "./layout";

let worker: Worker | null = null;
let counter = 0;
const waiting = new Map<number, (layout: BigLayout) => void>();

function layoutWorker(): Worker | null {
  if (worker) return worker;
  if (typeof Worker !== "function") return null;
  worker = new Worker(new URL("./layout-worker.ts", import.meta.url), { type: "module" });
  worker.onmessage = (event: MessageEvent<{ n: number; layout: BigLayout }>) => {
    const done = waiting.get(event.data.n);
    waiting.delete(event.data.n);
    done?.(event.data.layout);
  };
  return worker;
}

export function layOut(text: string, format: boolean): Promise<BigLayout> {
  const target = layoutWorker();
  if (!target) return Promise.resolve(layoutText(text, format));
  const n = ++counter;
  return new Promise((resolve) => {
    waiting.set(n, resolve);
    target.postMessage({ n, text, format });
  });
}
