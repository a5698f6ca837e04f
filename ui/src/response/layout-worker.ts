// The layout worker: gathers a body sent in parts, lays it out, and answers in parts with the request's
// counter; the offsets and each part's units go back by transfer. A text shown as it is goes back without
// its parts (a count of null): the page cuts them from the text it has.
import { layoutAnswer } from "./layout";

type Ask = { n: number; kind: "part"; text: string } | { n: number; kind: "go"; format: boolean };

const gathered = new Map<number, string[]>();
const post = (message: unknown, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(message, transfer);

self.onmessage = (event: MessageEvent<Ask>) => {
  const ask = event.data;
  const parts = gathered.get(ask.n) ?? [];
  if (ask.kind === "part") {
    parts.push(ask.text);
    gathered.set(ask.n, parts);
    return;
  }
  gathered.delete(ask.n);
  const { head, parts: out } = layoutAnswer(parts.join(""), ask.format);
  post({ n: ask.n, kind: "head", head, count: out ? out.length : null }, [head.offsets.buffer]);
  out?.forEach((units, index) => post({ n: ask.n, kind: "part", index, units }, [units.buffer]));
};
