// What the completion list of a variable-aware field offers, and how accepting a row changes the text.
// Pure: the field hands in its text and caret and a snapshot of the workspace it completes against.

import type { KeyValue, RequestSpec, Variables } from "../common/model";
import { bodyPaths } from "../templates/json-path";
import { parseReference } from "../templates/references";
import { FIELD_TEXTS } from "./texts";

const QUERY_CHARS = /^[A-Za-z0-9_.$\-[\]'*]*$/;
const PLAIN_NAME = /^[A-Za-z_][A-Za-z0-9_.-]*$/;
const USED_NAME = /^[A-Za-z_][A-Za-z0-9_.-]*$/;
const PREVIEW_MAX = 48;
const MAX_REFERENCE_ROWS = 200;

export const LISTED_BUILTINS = ["$uuid", "$timestamp", "$isoTimestamp", "$randomInt"] as const;

export interface Trigger {
  /** Index of the "{{". */
  braces: number;
  /** Index where the query starts (braces + 2). */
  start: number;
  query: string;
}

/** The template being typed at the caret, when the text before it is an open "{{" and name characters. */
export function completionTrigger(text: string, caret: number): Trigger | null {
  const before = text.slice(Math.max(0, caret - 400), caret);
  const open = before.lastIndexOf("{{");
  if (open < 0) return null;
  const query = before.slice(open + 2);
  if (!QUERY_CHARS.test(query)) return null;
  const braces = caret - before.length + open;
  return { braces, start: braces + 2, query };
}

export interface StoredSide {
  status: number;
  at: number;
  headers: KeyValue[];
  body: string | null;
  request: { headers: KeyValue[]; body: string | null; url: string };
}

export interface CompletionContext {
  vars: Variables;
  envName: string | null;
  /** Names private to the selected environment. */
  privateNames: ReadonlySet<string>;
  shared: Variables;
  /** Request name → its workspace path. */
  requests: ReadonlyMap<string, string>;
  /** The active tab's own file, which is never offered. */
  ownPath: string | null;
  spec: RequestSpec | null;
  fieldText: string;
  workspaceOpen: boolean;
  latestRun: (path: string) => StoredSide | null;
}

export type Group = 0 | 1 | 2;

export interface Candidate {
  name: string;
  preview: string;
  source: string;
  group: Group;
  partial?: boolean;
  missing?: boolean;
}

export interface Row extends Candidate {
  score: number;
  positions: number[];
  /** The "Create variable" row. */
  create?: boolean;
}

export interface CompletionList {
  rows: Row[];
  /** Shown above the rows when nothing matches. */
  note: string | null;
}

export function shortPreview(value: string): string {
  const flat = value.replace(/\s+/g, " ");
  return flat.length > PREVIEW_MAX ? flat.slice(0, PREVIEW_MAX - 1) + "…" : flat;
}

/** Prefix 0, substring 1, characters in order 2; null when the name does not match. */
export function matchName(name: string, query: string): { score: number; positions: number[] } | null {
  const n = name.toLowerCase();
  const q = query.toLowerCase();
  const range = (from: number) => Array.from({ length: q.length }, (_, i) => from + i);
  if (n.startsWith(q)) return { score: 0, positions: range(0) };
  const at = n.indexOf(q);
  if (at >= 0) return { score: 1, positions: range(at) };
  const positions: number[] = [];
  let from = 0;
  for (const ch of q) {
    const found = n.indexOf(ch, from);
    if (found < 0) return null;
    positions.push(found);
    from = found + 1;
  }
  return { score: 2, positions };
}

function withoutHttp(path: string): string {
  return path.replace(/\.http$/, "");
}

export function candidates(ctx: CompletionContext, typing: string): Candidate[] {
  const list: Candidate[] = [];
  const listed = new Set<string>();
  for (const [name, value] of Object.entries(ctx.vars)) {
    const preview = ctx.privateNames.has(name) ? FIELD_TEXTS.privateMask : value === "" ? FIELD_TEXTS.empty : shortPreview(value);
    const fromShared = Object.hasOwn(ctx.shared, name) && (ctx.envName === null || ctx.shared[name] === value);
    const source = fromShared || ctx.envName === null ? FIELD_TEXTS.globals : ctx.envName;
    list.push({ name, preview, source, group: 0 });
    listed.add(name);
  }
  for (const name of LISTED_BUILTINS) {
    list.push({ name, preview: FIELD_TEXTS.builtins[name], source: FIELD_TEXTS.builtIn, group: 1 });
    listed.add(name);
  }
  for (const [name, path] of ctx.requests) {
    if (listed.has(name) || path === ctx.ownPath) continue;
    list.push({ name, preview: withoutHttp(path), source: FIELD_TEXTS.request, group: 1, partial: true });
    listed.add(name);
  }
  for (const name of usedNames(ctx)) {
    if (listed.has(name) || name === typing || !USED_NAME.test(name) || parseReference(name)) continue;
    list.push({ name, preview: "", source: FIELD_TEXTS.missing, group: 2, missing: true });
    listed.add(name);
  }
  return list;
}

function usedNames(ctx: CompletionContext): Set<string> {
  const names = new Set<string>();
  const spec = ctx.spec;
  const texts: string[] = [ctx.fieldText];
  if (spec) {
    texts.push(spec.url);
    // The field is most often the body itself: a long body is read once.
    if (spec.body && spec.body !== ctx.fieldText) texts.push(spec.body);
    for (const h of spec.headers ?? []) texts.push(h.name, h.value);
    for (const value of Object.values(spec.auth?.params ?? {})) if (typeof value === "string") texts.push(value);
  }
  for (const text of texts) collectTemplateNames(text, names);
  return names;
}

// A plain scan rather than a regular expression: this runs on every key in bodies of a megabyte.
function collectTemplateNames(text: string, into: Set<string>): void {
  let at = text.indexOf("{{");
  while (at >= 0) {
    const end = text.indexOf("}}", at + 2);
    if (end < 0) return;
    const inner = text.slice(at + 2, end);
    if (!inner.includes("}")) into.add(inner.trim());
    at = text.indexOf("{{", end + 2);
  }
}

function referenceList(ctx: CompletionContext, query: string): Row[] | null {
  const dot = query.indexOf(".");
  if (dot <= 0) return null;
  const request = query.slice(0, dot);
  const path = ctx.requests.get(request);
  if (path === undefined) return null;
  const run = ctx.latestRun(path);
  const entries: Candidate[] = [];
  for (const [suffix, partial, description] of FIELD_TEXTS.hintPaths) {
    const name = `${request}.${suffix}`;
    let preview = description;
    if (!partial && run) preview = shortPreview(hintValue(suffix, run));
    const source = run ? `${run.status} · ${hoursMinutes(run.at)}` : FIELD_TEXTS.noRunYet;
    entries.push({ name, preview, source, group: 0, partial });
  }
  if (run) {
    const rest = query.slice(dot + 1);
    for (const side of ["response", "request"] as const) {
      const body = side === "response" ? run.body : run.request.body;
      const headers = side === "response" ? run.headers : run.request.headers;
      if (rest.startsWith(`${side}.body.$`)) {
        for (const p of bodyPaths(body ?? "")) {
          entries.push({ name: `${request}.${side}.body.${p}`, preview: p, source: `${request} ${side}`, group: 0 });
        }
      }
      if (rest.startsWith(`${side}.headers.`)) {
        const seen = new Set<string>();
        for (const h of headers) {
          const key = h.name.toLowerCase();
          if (seen.has(key)) continue;
          seen.add(key);
          entries.push({ name: `${request}.${side}.headers.${h.name}`, preview: h.value, source: `${request} ${side} header`, group: 0 });
        }
      }
    }
  }
  const rows: Row[] = [];
  for (const entry of entries) {
    const match = matchName(entry.name, query);
    if (match && match.score < 2) rows.push({ ...entry, ...match });
  }
  rows.sort((a, b) => a.score - b.score);
  return rows.slice(0, MAX_REFERENCE_ROWS);
}

function hintValue(suffix: string, run: StoredSide): string {
  if (suffix === "response.status") return String(run.status);
  if (suffix === "request.url") return run.request.url;
  return run.body ?? "";
}

function hoursMinutes(at: number): string {
  const d = new Date(at);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

export function completionList(ctx: CompletionContext, query: string): CompletionList {
  const references = referenceList(ctx, query);
  if (references) return { rows: references, note: null };
  const rows: Row[] = [];
  for (const candidate of candidates(ctx, query)) {
    const match = matchName(candidate.name, query);
    if (match) rows.push({ ...candidate, ...match });
  }
  rows.sort((a, b) => a.group - b.group || a.score - b.score || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  if (rows.length === 0 && ctx.workspaceOpen && PLAIN_NAME.test(query)) {
    const create: Row = { name: query, preview: "", source: "", group: 0, score: 0, positions: [], create: true };
    return { rows: [create], note: FIELD_TEXTS.noMatch };
  }
  return { rows, note: null };
}

export interface Replacement {
  from: number;
  to: number;
  insert: string;
  /** Caret after the edit. */
  caret: number;
  /** The list stays open (a partial name was accepted). */
  keepOpen: boolean;
}

/** The single edit that accepting `name` makes at the trigger, with the caret at `caret`. */
export function acceptEdit(text: string, trigger: Trigger, caret: number, name: string, partial: boolean): Replacement {
  if (partial) {
    const insert = name.endsWith(".") || name.endsWith("$") ? name : name + ".";
    return { from: trigger.start, to: caret, insert, caret: trigger.start + insert.length, keepOpen: true };
  }
  const after = text.slice(caret);
  const close = /^[A-Za-z0-9_.$\-[\]'* ]*\}\}/.exec(after);
  if (close) {
    const to = caret + close[0].length;
    return { from: trigger.start, to, insert: name + "}}", caret: trigger.start + name.length + 2, keepOpen: false };
  }
  return { from: trigger.start, to: caret, insert: name + "}}", caret: trigger.start + name.length + 2, keepOpen: false };
}
