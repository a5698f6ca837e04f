// The coloured copy of a field's text drawn behind its transparent input: templates by what they resolve
// to, and for JSON bodies the plain parts as JSON. Pure, line by line, so a long body only colours the
// lines on screen.

import type { Variables } from "../common/model";
import { firstSolid } from "../spine/format";
import { templateSegments, type SegmentKind } from "../templates/template";
import type { TextChange } from "./history";

export interface Piece {
  text: string;
  /** Class name; empty for plain text. */
  cls: string;
  /** Offset of the piece within its line. */
  at: number;
}

const JSON_TOKEN = /"(?:\\.|[^"\\])*"?|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|\btrue\b|\bfalse\b|\bnull\b|[{}[\],:]/g;

export function templateClass(kind: SegmentKind): string {
  return kind === "text" ? "" : `tpl tpl-${kind}`;
}

export function colourLine(line: string, vars: Variables, json: boolean): Piece[] {
  const segments = templateSegments(line, vars);
  if (!json) {
    let at = 0;
    return segments.map((segment) => {
      const piece = { text: segment.text, cls: templateClass(segment.kind), at };
      at += segment.text.length;
      return piece;
    });
  }
  // JSON is read with each template masked, so a template inside a string stays inside it; the
  // templates are then laid over the JSON pieces.
  const templates: Piece[] = [];
  let masked = "";
  let at = 0;
  for (const segment of segments) {
    if (segment.kind === "text") masked += segment.text;
    else {
      masked += "x".repeat(segment.text.length);
      templates.push({ text: segment.text, cls: templateClass(segment.kind), at });
    }
    at += segment.text.length;
  }
  if (templates.length === 0) return jsonPieces(line, 0);
  const pieces: Piece[] = [];
  let t = 0;
  for (const piece of jsonPieces(masked, 0)) {
    let from = piece.at;
    const end = piece.at + piece.text.length;
    while (from < end) {
      const tpl = templates[t];
      if (tpl && tpl.at <= from) {
        if (tpl.at === from) pieces.push(tpl);
        from = Math.min(end, tpl.at + tpl.text.length);
        if (from >= tpl.at + tpl.text.length) t++;
        continue;
      }
      const stop = tpl ? Math.min(end, tpl.at) : end;
      pieces.push({ text: line.slice(from, stop), cls: piece.cls, at: from });
      from = stop;
    }
  }
  return pieces;
}

// Every piece is a run of text the webview lays out and paints on its own, and a key paints all the
// lines on screen again: white space goes with the token before it (or the first token of the line),
// and tokens of one colour side by side ("}," or ": [") are one piece. The JSON colours are only
// colours, so a space taking one shows nothing.
function jsonPieces(text: string, offset: number): Piece[] {
  const pieces: Piece[] = [];
  let at = 0;
  let lead = "";
  for (const match of text.matchAll(JSON_TOKEN)) {
    const start = match.index;
    const token = match[0];
    let cls = "j-punct";
    if (token.startsWith('"')) cls = /^\s*:/.test(text.slice(start + token.length)) ? "j-key" : "j-str";
    else if (token === "true" || token === "false" || token === "null") cls = "j-lit";
    else if (/^-?\d/.test(token)) cls = "j-num";
    const last = pieces[pieces.length - 1];
    const gap = text.slice(at, start);
    if (gap !== "" && !/^\s+$/.test(gap)) pieces.push({ text: gap, cls: "", at: offset + at });
    else if (last) last.text += gap;
    else lead = gap;
    const before = pieces[pieces.length - 1];
    if (before && before.cls === cls) before.text += token;
    else {
      pieces.push({ text: lead + token, cls, at: offset + start - lead.length });
      lead = "";
    }
    at = start + token.length;
  }
  if (at < text.length) {
    const rest = text.slice(at);
    const last = pieces[pieces.length - 1];
    if (last && last.cls !== "" && /^\s+$/.test(rest)) last.text += rest;
    else pieces.push({ text: rest, cls: "", at: offset + at });
  }
  return pieces;
}

/** Start offsets of every line; one pass without building the line strings. */
export function lineStarts(text: string): number[] {
  const starts = [0];
  let at = text.indexOf("\n");
  while (at >= 0) {
    starts.push(at + 1);
    at = text.indexOf("\n", at + 1);
  }
  return starts;
}

/**
 * The line starts after `change`, from those before it: a key typed into a long text moves the starts
 * after it, and finding them again would read the whole text.
 */
export function startsAfter(starts: readonly number[], change: TextChange): number[] {
  const { at, removed, inserted } = change;
  const shift = inserted.length - removed.length;
  const kept = lineOf(starts, at) + 1;
  const out = starts.slice(0, kept);
  for (let i = inserted.indexOf("\n"); i >= 0; i = inserted.indexOf("\n", i + 1)) out.push(at + i + 1);
  // A start just past a removed line feed goes with it.
  for (let i = kept; i < starts.length; i++) if (starts[i] > at + removed.length) out.push(starts[i] + shift);
  return out;
}

/** The template token (with its braces) that covers `offset` in `line`, if any. */
export function templateAt(line: string, offset: number): { start: number; end: number; inner: string } | null {
  for (const match of line.matchAll(/\{\{([^}]*)\}\}/g)) {
    const start = match.index;
    const end = start + match[0].length;
    if (offset >= start && offset < end) return { start, end, inner: match[1].trim() };
    if (start > offset) break;
  }
  return null;
}

export function looksJson(text: string): boolean {
  const first = firstSolid(text);
  return first === "{" || first === "[";
}

/** The template at a line and column of the text, with its offset in the whole text. */
export function templateUnder(text: string, line: number, column: number) {
  let start = 0;
  for (let i = 0; i < line; i++) {
    const next = text.indexOf("\n", start);
    if (next < 0) return null;
    start = next + 1;
  }
  const end = text.indexOf("\n", start);
  const lineText = text.slice(start, end < 0 ? text.length : end);
  const found = templateAt(lineText, column);
  if (!found) return null;
  return { offset: start + found.start, template: lineText.slice(found.start, found.end), name: found.inner };
}

/** The line holding `offset`, by binary search over the line starts. */
export function lineOf(starts: readonly number[], offset: number): number {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/**
 * The part of a long text the editing area holds: whole lines `first` to `last` (exclusive), as the
 * offset where it starts and the number of characters after it. An edit inside keeps both, so the text
 * around the part is found again without looking for it.
 */
export interface TextWindow {
  start: number;
  tail: number;
}

export function windowOf(starts: readonly number[], length: number, first: number, last: number): TextWindow {
  const a = Math.max(0, Math.min(first, starts.length - 1));
  const b = Math.max(a + 1, Math.min(last, starts.length));
  const end = b < starts.length ? starts[b] - 1 : length;
  return { start: starts[a], tail: length - end };
}
