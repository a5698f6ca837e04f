// Laying out a big body: optional JSON re-formatting and the start of every drawn line. Runs in the layout
// worker (layout-worker.ts); pure so the tests can call it directly.
//
// Handing a 50 MiB string between threads costs the receiving and the sending thread about as long as
// copying it, in one piece. So the text travels in parts of PART_CHARS, each its own message (and its own
// task on the page's thread), cut at line starts so that every drawn line lies in one part.

import { reindentJson } from "./reindent";

/** Long lines are cut into drawn lines of this many characters. */
export const LONG_LINE_CHUNK = 2000;
/** The size of one message's worth of text between the page and the worker. The bridge reads a set-aside
 * body in pieces of this same size, so each part's slice lies within one piece (see PIECE_CHARS). */
export const PART_CHARS = 2 * 1_048_576;

/** A part's text as its code units: one byte each when every unit is below 256 (a JSON body's text almost
 * always is ASCII), else two. The worker hands parts to the page this way, by transfer: a string of some
 * MiB received from the worker stayed in the page's heap after its view was gone, until the page happened
 * to allocate again, where a buffer is given up the moment the view lets it go (`releaseParts`). */
export type PartText = Uint8Array | Uint16Array;

export interface BigLayout {
  /** Slices of the page's own text when it is shown as it is, else the re-formatted text's units. */
  parts: (string | PartText)[];
  /** Offset of each part's first character in the whole text. */
  partStarts: number[];
  length: number;
  offsets: Uint32Array;
  pretty: boolean;
  error: string | null;
  ms: number;
}

/** Line starts: 0, after every line feed that does not end the text, and every chunk inside a long line. */
export function lineOffsets(text: string, chunk = LONG_LINE_CHUNK): Uint32Array {
  let out = new Uint32Array(Math.max(16, (text.length >> 5) + 16));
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

/** Cuts the text into parts of about `size` characters, each starting at a drawn line's start. */
export function cutParts(text: string, offsets: Uint32Array, size = PART_CHARS): { parts: string[]; partStarts: number[] } {
  const parts: string[] = [];
  const partStarts: number[] = [];
  let start = 0;
  let line = 0;
  while (start < text.length || parts.length === 0) {
    let target = start + size;
    if (target >= text.length) {
      parts.push(text.slice(start));
      partStarts.push(start);
      break;
    }
    // The last line start at or before the target, past the current start.
    let lo = line;
    let hi = offsets.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (offsets[mid] <= target) lo = mid;
      else hi = mid - 1;
    }
    let end = offsets[lo];
    if (end <= start) end = lo + 1 < offsets.length ? offsets[lo + 1] : text.length;
    parts.push(text.slice(start, end));
    partStarts.push(start);
    start = end;
    line = lo;
    target = start + size;
  }
  return { parts, partStarts };
}

const LONG_DIGITS = /\d{16}/;

function errorText(error: unknown): string {
  return error instanceof Error ? `${error.name}: ${error.message}` : String(error);
}

/** What the worker answers: the layout, and the parts only when the text shown is not the text it was given
 * (re-formatted JSON). Otherwise `parts` is null and the asker cuts them from the text it holds (`ownParts`):
 * sending back what it sent would cost a copy per part and, in the page, memory it already uses. */
export function layoutAnswer(
  text: string,
  format: boolean,
  now: () => number = () => performance.now(),
  partChars = PART_CHARS,
): { head: Omit<BigLayout, "parts">; parts: PartText[] | null } {
  const began = now();
  let shown = text;
  let pretty = false;
  let error: string | null = null;
  if (format) {
    try {
      // Parsing and printing again is native and fast, but rounds numbers past 15 or so digits; a body
      // with such a run of digits takes the slower re-indenter that keeps every token as written.
      shown = LONG_DIGITS.test(text) ? reindentJson(text) : JSON.stringify(JSON.parse(text), null, 2);
      pretty = true;
    } catch (e) {
      error = errorText(e);
    }
  }
  const offsets = lineOffsets(shown);
  if (!pretty) return { head: { partStarts: [], length: shown.length, offsets, pretty, error, ms: now() - began }, parts: null };
  const { parts, partStarts } = cutParts(shown, offsets, partChars);
  const units = parts.map(encodePart);
  return { head: { partStarts, length: shown.length, offsets, pretty, error, ms: now() - began }, parts: units };
}

/** The layout of a text shown as it is, its parts cut from the text at every `partChars`: where the
 * bridge's pieces start, so each is a cheap slice of one piece. A drawn line may then run on into the
 * next part. */
export function ownParts(head: Omit<BigLayout, "parts">, text: string, partChars = PART_CHARS): BigLayout {
  const parts: string[] = [];
  const partStarts: number[] = [];
  for (let at = 0; at < text.length || parts.length === 0; at += partChars) {
    parts.push(text.slice(at, at + partChars));
    partStarts.push(at);
  }
  return { ...head, parts, partStarts };
}

export function layoutText(text: string, format: boolean, now: () => number = () => performance.now(), partChars = PART_CHARS): BigLayout {
  const { head, parts } = layoutAnswer(text, format, now, partChars);
  return parts ? { ...head, parts } : ownParts(head, text, partChars);
}

const encoder = new TextEncoder();

export function encodePart(text: string): PartText {
  const bytes = new Uint8Array(text.length);
  // Every unit went in as one byte only when all of them are ASCII (any other takes two or three in
  // UTF-8, so the bytes run out before the text does).
  const { read, written } = encoder.encodeInto(text, bytes);
  if (read === text.length && written === text.length) return bytes;
  let narrow = true;
  for (let i = 0; i < text.length && narrow; i++) narrow = text.charCodeAt(i) < 256;
  const units = narrow ? bytes : new Uint16Array(text.length);
  for (let i = 0; i < text.length; i++) units[i] = text.charCodeAt(i);
  return units;
}

// Units per String.fromCharCode call: well under any engine's limit on the number of arguments.
const DECODE_RUN = 8192;

/** The text of units [start, end) of a part. Unit by unit, so a surrogate pair cut by a line end or a
 * part's end comes back as the same two halves on either side, as slicing the string did. */
export function decodePart(part: PartText, start = 0, end = part.length): string {
  let out = "";
  for (let at = start; at < end; at += DECODE_RUN) {
    out += String.fromCharCode.apply(null, part.subarray(at, Math.min(end, at + DECODE_RUN)) as unknown as number[]);
  }
  return out;
}

type Transferring = ArrayBuffer & { transfer?: (length: number) => ArrayBuffer };

/** Gives up the worker's parts' memory at once; the layout then has no parts (a laid-out text always has one), draws
 * empty lines and has no whole text. Moving a buffer's contents to a new buffer of no length frees them
 * there and then (measured in the window: the page's Pss fell by the parts' size within half a second,
 * where dropped buffers were still held 20 s later). */
export function releaseParts(layout: Pick<BigLayout, "parts">): void {
  for (const part of layout.parts) {
    // A slice of the page's own text is that text's memory, which goes with the text.
    if (typeof part === "string") continue;
    const buffer = part.buffer as Transferring;
    if (buffer.transfer) buffer.transfer(0);
    else structuredClone(buffer, { transfer: [buffer] });
  }
  layout.parts.length = 0;
}

function partOf(layout: Pick<BigLayout, "partStarts">, at: number): number {
  let lo = 0;
  let hi = layout.partStarts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (layout.partStarts[mid] <= at) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

const read = (part: string | PartText, start: number, end: number) =>
  typeof part === "string" ? part.slice(start, end) : decodePart(part, start, end);

/** The text of drawn line i (without its line feed). */
export function bigLine(layout: Pick<BigLayout, "parts" | "partStarts" | "offsets" | "length">, i: number): string {
  const start = layout.offsets[i];
  const next = i + 1 < layout.offsets.length ? layout.offsets[i + 1] : layout.length;
  // A line runs on into the next part where the parts were not cut at line starts.
  let line = "";
  for (let p = partOf(layout, start); p < layout.parts.length; p++) {
    const part = layout.parts[p];
    const base = layout.partStarts[p];
    line += read(part, Math.max(0, start - base), Math.min(next - base, part.length));
    if (next - base <= part.length) break;
  }
  return line.endsWith("\n") ? line.slice(0, -1) : line;
}

/** The whole text, or null once the parts were released. */
export function bigText(layout: Pick<BigLayout, "parts">): string | null {
  if (layout.parts.length === 0) return null;
  return layout.parts.map((part) => (typeof part === "string" ? part : decodePart(part))).join("");
}

// A long plain row draws only the characters about the visible columns (and this many either side): a row
// is a 2,000-character piece of a one-line body, and shaping all of it for some 60 rows held the page for
// about 300 ms when a 50 MiB body first showed, for the hundred or so columns the view shows.
const COLUMN_OVERSCAN = 100;
const WINDOWED_FROM = 2 * COLUMN_OVERSCAN;
// Only text of one advance per character can be placed by its index: printable ASCII in the monospace font.
export const ONE_ADVANCE = /^[\x20-\x7e]*$/;

// The columns of a row of `length` characters to draw, with the view scrolled `left` px across a box
// `width` px wide and characters `advance` px apart, and `overscan` more either side.
export function columnWindow(
  length: number,
  left: number,
  width: number,
  advance: number,
  overscan = COLUMN_OVERSCAN,
): { start: number; end: number } {
  if (length < WINDOWED_FROM) return { start: 0, end: length };
  const start = Math.max(0, Math.floor(left / advance) - overscan);
  const end = Math.min(length, Math.ceil((left + width) / advance) + overscan);
  return { start: Math.min(start, end), end };
}
