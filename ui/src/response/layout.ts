// Laying out a big body: optional JSON re-formatting and the start offset of every drawn line. Runs in the
// layout worker (layout-worker.ts); pure so the tests can call it directly.

/** Long lines are cut into drawn lines of this many characters. */
export const LONG_LINE_CHUNK = 2000;

export interface BigLayout {
  text: string;
  offsets: Uint32Array;
  pretty: boolean;
  error: string | null;
  ms: number;
}

/** Line starts: 0, after every line feed that does not end the text, and every chunk inside a long line. */
export function lineOffsets(text: string, chunk = LONG_LINE_CHUNK): Uint32Array {
  let out = new Uint32Array(Math.max(16, (text.length >> 6) + 16));
  let n = 0;
  const push = (at: number) => {
    if (n === out.length) {
      const grown = new Uint32Array(out.length * 2);
      grown.set(out);
      out = grown;
    }
    out[n++] = at;
  };
  let start = 0;
  while (true) {
    push(start);
    const feed = text.indexOf("\n", start);
    const lineEnd = feed < 0 ? text.length : feed;
    for (let at = start + chunk; at < lineEnd; at += chunk) push(at);
    if (feed < 0 || feed + 1 >= text.length) break;
    start = feed + 1;
  }
  return out.slice(0, n);
}

function errorText(error: unknown): string {
  return error instanceof Error ? `${error.name}: ${error.message}` : String(error);
}

export function layoutText(text: string, format: boolean, now: () => number = () => performance.now()): BigLayout {
  const began = now();
  let shown = text;
  let pretty = false;
  let error: string | null = null;
  if (format) {
    try {
      shown = JSON.stringify(JSON.parse(text), null, 2);
      pretty = true;
    } catch (e) {
      error = errorText(e);
    }
  }
  const offsets = lineOffsets(shown);
  return { text: shown, offsets, pretty, error, ms: now() - began };
}

/** The text of drawn line i (without its line feed). */
export function bigLine(layout: Pick<BigLayout, "text" | "offsets">, i: number): string {
  const start = layout.offsets[i];
  const next = i + 1 < layout.offsets.length ? layout.offsets[i + 1] : layout.text.length;
  const end = layout.text[next - 1] === "\n" ? next - 1 : next;
  return layout.text.slice(start, end);
}
