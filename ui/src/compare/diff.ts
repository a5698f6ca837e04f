// Comparing two responses: bodies line by line (JSON bodies by structure: keys sorted, ignored fields
// dropped), headers by name, and the time and size figures. Pure, so the view only lays the results out.
//
// The line diff is our own Myers implementation rather than a package: it is some eighty lines, the
// bodies are already bounded by the pretty-view size limit, and trimming the common ends first keeps the
// search small for the usual case of two similar responses.
import type { KeyValue } from "../common/model";

export type LineKind = "same" | "add" | "del";

export type DiffRow =
  | { kind: LineKind; a: number | null; b: number | null; text: string }
  | { kind: "gap"; a: number | null; b: number | null; count: number; text: string };

export interface DiffSide {
  no: number;
  text: string;
  kind: LineKind;
}

export type DiffPair =
  | { kind: "gap"; a: number | null; b: number | null; count: number }
  | { kind: "pair"; left: DiffSide | null; right: DiffSide | null };

export interface PathChange {
  path: string;
  kind: "changed" | "removed" | "added";
  a: string | null;
  b: string | null;
}

export interface HeaderChange {
  name: string;
  kind: "changed" | "added" | "removed" | "same";
  a: string | null;
  b: string | null;
}

export const CONTEXT_LINES = 3;

// "id, createdAt $.meta.requestId" → ["id", "createdAt", "meta.requestId"].
export function parseIgnore(text: string): string[] {
  return text
    .split(/[,\s]+/)
    .map((piece) => {
      const trimmed = piece.trim();
      if (trimmed.startsWith("$.")) return trimmed.slice(2);
      if (trimmed.startsWith("$")) return trimmed.slice(1);
      return trimmed;
    })
    .filter((piece) => piece !== "");
}

// A body is compared by structure only when it looks like a JSON document and parses as one.
export function parseJsonBody(text: string): { ok: true; value: unknown } | { ok: false } {
  const first = text.trimStart()[0];
  if (first !== "[" && first !== "{") return { ok: false };
  try {
    return { ok: true, value: JSON.parse(text) as unknown };
  } catch {
    return { ok: false };
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Sorted keys (plain code-unit order), arrays in their order, ignored keys dropped by name or full path.
export function normalise(value: unknown, ignore: ReadonlySet<string>, path = ""): unknown {
  if (Array.isArray(value)) return value.map((item, i) => normalise(item, ignore, `${path}[${i}]`));
  if (!isObject(value)) return value;
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(value).sort((x, y) => (x < y ? -1 : x > y ? 1 : 0))) {
    const keyPath = path === "" ? key : `${path}.${key}`;
    if (ignore.has(key) || ignore.has(keyPath)) continue;
    out[key] = normalise(value[key], ignore, keyPath);
  }
  return out;
}

const PLAIN_KEY = /^[A-Za-z_$][\w$]*$/;

export function flatten(value: unknown, path = "$", out = new Map<string, string>()): Map<string, string> {
  if (Array.isArray(value)) {
    if (value.length === 0) out.set(path, "[]");
    else value.forEach((item, i) => flatten(item, `${path}[${i}]`, out));
  } else if (isObject(value)) {
    const keys = Object.keys(value);
    if (keys.length === 0) out.set(path, "{}");
    for (const key of keys) flatten(value[key], PLAIN_KEY.test(key) ? `${path}.${key}` : `${path}['${key}']`, out);
  } else {
    out.set(path, JSON.stringify(value) ?? "null");
  }
  return out;
}

export function pathChanges(a: unknown, b: unknown): PathChange[] {
  const left = flatten(a);
  const right = flatten(b);
  const changes: PathChange[] = [];
  for (const [path, text] of left) {
    const other = right.get(path);
    if (other === undefined) changes.push({ path, kind: "removed", a: text, b: null });
    else if (other !== text) changes.push({ path, kind: "changed", a: text, b: other });
  }
  for (const [path, text] of right) if (!left.has(path)) changes.push({ path, kind: "added", a: null, b: text });
  return changes;
}

// Lines keep their break; "\r\n" ends a line like "\n" does (its "\r" stays part of the line).
export function splitLines(text: string): string[] {
  const full = text.endsWith("\n") ? text : `${text}\n`;
  const lines: string[] = [];
  let start = 0;
  for (let i = full.indexOf("\n"); i >= 0; i = full.indexOf("\n", start)) {
    lines.push(full.slice(start, i + 1));
    start = i + 1;
  }
  return lines;
}

type Op = { kind: LineKind; line: string };

// The search keeps one frontier per edit, so its memory grows with the square of the edit count; two
// large bodies that share almost nothing would take the page down. Past this many edits the differing
// middle is shown as removed and added whole: still a correct script, only not the shortest.
export const MAX_EDITS = 2000;

// Myers' O(ND) search for a shortest edit script, between the differing middles of the two line lists.
function myers(a: readonly string[], b: readonly string[], maxEdits = MAX_EDITS): Op[] {
  const n = a.length;
  const m = b.length;
  const max = n + m;
  const replaceAll = (): Op[] => [...a.map((line): Op => ({ kind: "del", line })), ...b.map((line): Op => ({ kind: "add", line }))];
  if (max > 0 && Math.min(n, m) === 0) return replaceAll();
  const offset = max + 1;
  const v = new Int32Array(2 * max + 3);
  const trace: Int32Array[] = [];
  let found = false;
  for (let d = 0; d <= max && !found; d++) {
    if (d > maxEdits) return replaceAll();
    // Only diagonals -d..d can have been reached before this round, so that is all the walk back needs.
    trace.push(v.slice(offset - d, offset + d + 1));
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1]) ? v[offset + k + 1] : v[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) {
        found = true;
        break;
      }
    }
  }
  // Walk the saved frontiers back from the end to recover the script.
  const ops: Op[] = [];
  let x = n;
  let y = m;
  for (let d = trace.length - 1; d >= 0; d--) {
    const saved = trace[d];
    const at = (diagonal: number) => saved[diagonal + d];
    const k = x - y;
    const down = k === -d || (k !== d && at(k - 1) < at(k + 1));
    const prevK = down ? k + 1 : k - 1;
    const prevX = d === 0 ? 0 : at(prevK);
    const prevY = d === 0 ? 0 : prevX - prevK;
    while (x > prevX && y > prevY) {
      ops.push({ kind: "same", line: a[--x] });
      y--;
    }
    if (d === 0) break;
    if (down) ops.push({ kind: "add", line: b[--y] });
    else ops.push({ kind: "del", line: a[--x] });
  }
  return ops.reverse();
}

export function diffLines(aText: string, bText: string, maxEdits = MAX_EDITS): Op[] {
  const a = splitLines(aText);
  const b = splitLines(bText);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const middle = myers(a.slice(head, a.length - tail), b.slice(head, b.length - tail), maxEdits);
  return [
    ...a.slice(0, head).map((line): Op => ({ kind: "same", line })),
    ...middle,
    ...a.slice(a.length - tail).map((line): Op => ({ kind: "same", line })),
  ];
}

function lineText(line: string): string {
  return line.replace(/\r?\n$/, "");
}

// Every row numbered, before the context is applied.
export function rowsOf(ops: readonly Op[]): DiffRow[] {
  let a = 0;
  let b = 0;
  return ops.map((op) => {
    const text = lineText(op.line);
    if (op.kind === "same") return { kind: "same", a: ++a, b: ++b, text };
    if (op.kind === "add") return { kind: "add", a: null, b: ++b, text };
    return { kind: "del", a: ++a, b: null, text };
  });
}

// Rows more than three away from any change fold into gap rows; seven rows or fewer never fold.
export function withContext(rows: readonly DiffRow[], context = CONTEXT_LINES): DiffRow[] {
  if (rows.length <= 2 * context + 1) return [...rows];
  const visible = new Uint8Array(rows.length);
  rows.forEach((row, i) => {
    if (row.kind === "same") return;
    for (let j = Math.max(0, i - context); j <= Math.min(rows.length - 1, i + context); j++) visible[j] = 1;
  });
  const out: DiffRow[] = [];
  for (let i = 0; i < rows.length; ) {
    if (visible[i]) {
      out.push(rows[i++]);
      continue;
    }
    const first = rows[i];
    let count = 0;
    while (i < rows.length && !visible[i]) {
      count++;
      i++;
    }
    out.push({ kind: "gap", a: first.a, b: first.b, count, text: "" });
  }
  return out;
}

function isChange(row: DiffRow): boolean {
  return row.kind === "add" || row.kind === "del";
}

export function unifiedHunks(rows: readonly DiffRow[]): number[] {
  const starts: number[] = [];
  rows.forEach((row, i) => {
    if (!isChange(row)) return;
    const before = rows[i - 1];
    if (i === 0 || before.kind === "same" || before.kind === "gap") starts.push(i);
  });
  return starts;
}

export function toPairs(rows: readonly DiffRow[]): DiffPair[] {
  const pairs: DiffPair[] = [];
  for (let i = 0; i < rows.length; ) {
    const row = rows[i];
    if (row.kind === "gap") {
      pairs.push({ kind: "gap", a: row.a, b: row.b, count: row.count });
      i++;
    } else if (row.kind === "same") {
      pairs.push({ kind: "pair", left: { no: row.a ?? 0, text: row.text, kind: "same" }, right: { no: row.b ?? 0, text: row.text, kind: "same" } });
      i++;
    } else {
      const dels: DiffSide[] = [];
      const adds: DiffSide[] = [];
      for (; i < rows.length && isChange(rows[i]); i++) {
        const r = rows[i];
        if (r.kind === "del") dels.push({ no: r.a ?? 0, text: r.text, kind: "del" });
        else adds.push({ no: r.b ?? 0, text: r.text, kind: "add" });
      }
      for (let j = 0; j < Math.max(dels.length, adds.length); j++) pairs.push({ kind: "pair", left: dels[j] ?? null, right: adds[j] ?? null });
    }
  }
  return pairs;
}

function pairChanged(pair: DiffPair): boolean {
  return pair.kind === "pair" && (pair.left?.kind !== "same" || pair.right?.kind !== "same");
}

export function splitHunks(pairs: readonly DiffPair[]): number[] {
  const starts: number[] = [];
  pairs.forEach((pair, i) => {
    if (!pairChanged(pair)) return;
    if (i === 0 || !pairChanged(pairs[i - 1])) starts.push(i);
  });
  return starts;
}

export interface BodyDiff {
  json: boolean;
  rows: DiffRow[];
  added: number;
  removed: number;
  paths: PathChange[];
}

export function compareBodies(aText: string, bText: string, ignore: readonly string[]): BodyDiff {
  const a = parseJsonBody(aText);
  const b = parseJsonBody(bText);
  let left = aText;
  let right = bText;
  let paths: PathChange[] = [];
  const json = a.ok && b.ok;
  if (a.ok && b.ok) {
    const skip = new Set(ignore);
    const na = normalise(a.value, skip);
    const nb = normalise(b.value, skip);
    left = JSON.stringify(na, null, 2) ?? "";
    right = JSON.stringify(nb, null, 2) ?? "";
    paths = pathChanges(na, nb);
  }
  const all = rowsOf(diffLines(left, right));
  let added = 0;
  let removed = 0;
  for (const row of all) {
    if (row.kind === "add") added++;
    else if (row.kind === "del") removed++;
  }
  return { json, rows: withContext(all), added, removed, paths };
}

const KIND_ORDER: Record<HeaderChange["kind"], number> = { changed: 0, added: 1, removed: 2, same: 3 };

function groupHeaders(headers: readonly KeyValue[]): Map<string, { name: string; values: string[] }> {
  const groups = new Map<string, { name: string; values: string[] }>();
  for (const header of headers) {
    const key = header.name.toLowerCase();
    const group = groups.get(key);
    if (group) group.values.push(header.value);
    else groups.set(key, { name: header.name, values: [header.value] });
  }
  return groups;
}

export function compareHeaders(a: readonly KeyValue[], b: readonly KeyValue[], ignore: readonly string[]): HeaderChange[] {
  const skip = new Set(ignore.map((name) => name.toLowerCase()));
  const left = groupHeaders(a);
  const right = groupHeaders(b);
  const rows: HeaderChange[] = [];
  for (const [key, group] of left) {
    if (skip.has(key)) continue;
    const value = group.values.join(", ");
    const other = right.get(key);
    if (!other) rows.push({ name: group.name, kind: "removed", a: value, b: null });
    else {
      const otherValue = other.values.join(", ");
      rows.push({ name: group.name, kind: otherValue === value ? "same" : "changed", a: value, b: otherValue });
    }
  }
  for (const [key, group] of right) {
    if (skip.has(key) || left.has(key)) continue;
    rows.push({ name: group.name, kind: "added", a: null, b: group.values.join(", ") });
  }
  return rows.sort((x, y) => KIND_ORDER[x.kind] - KIND_ORDER[y.kind] || x.name.localeCompare(y.name));
}

export interface Figure {
  text: string;
  tone: "good" | "bad" | null;
}

// "200 ms → 150 ms −50 ms (-25%)"; only the time figure is coloured.
export function figure(a: number, b: number, format: (n: number) => string, coloured: boolean): Figure {
  const delta = b - a;
  let text = `${format(a)} → ${format(b)}`;
  if (delta !== 0) {
    text += ` ${delta > 0 ? "+" : "−"}${format(Math.abs(delta))}`;
    if (a !== 0) {
      const percent = Math.round((delta / a) * 100);
      text += ` (${percent > 0 ? "+" : ""}${percent}%)`;
    }
  }
  const tone = !coloured || delta === 0 ? null : delta < 0 ? "good" : "bad";
  return { text, tone };
}

// With no current hunk, next goes to the first and previous to the last; otherwise it wraps around.
export function moveHunk(current: number | null, count: number, step: 1 | -1): number | null {
  if (count === 0) return null;
  if (current === null) return step === 1 ? 0 : count - 1;
  return (current + step + count) % count;
}
