// References to earlier responses ({{Login.response.body.$.token}}) as the interface reads them:
// to know which requests a request depends on, and to resolve them from stored runs in the
// browser demo. Real sends are resolved by the native side.

import { evaluateJsonPath } from "./json-path";
import { isEnabled, sameHeaderName } from "../common/model";
import type { RequestSpec, RunSnapshot, StoredRun, TreeNode, Variables } from "../common/model";
import { templateTokens } from "./template";
import { templateTexts } from "./texts";

export type ReferencePart =
  | { kind: "status" }
  | { kind: "url" }
  | { kind: "header"; name: string }
  | { kind: "body"; path: string };

export interface Reference {
  request: string;
  side: "response" | "request";
  part: ReferencePart;
}

export type Resolution<T> = { ok: true; value: T } | { ok: false; error: string };

export function parseReference(token: string): Reference | null {
  if (token.startsWith("$")) return null;
  const dot = token.indexOf(".");
  if (dot <= 0) return null;
  const request = token.slice(0, dot);
  const rest = token.slice(dot + 1);
  for (const side of ["response", "request"] as const) {
    if (!rest.startsWith(side + ".")) continue;
    const part = parsePart(rest.slice(side.length + 1), side);
    return part ? { request, side, part } : null;
  }
  return null;
}

function parsePart(text: string, side: Reference["side"]): ReferencePart | null {
  if (text === "body") return { kind: "body", path: "*" };
  if (text.startsWith("body.")) return { kind: "body", path: text.slice(5).trim() || "*" };
  if (text.startsWith("headers.")) return { kind: "header", name: text.slice(8).trim() };
  if (text === "status" && side === "response") return { kind: "status" };
  if (text === "url" && side === "request") return { kind: "url" };
  return null;
}

export interface FoundReference {
  token: string;
  ref: Reference;
}

export function findReferences(spec: RequestSpec): FoundReference[] {
  const texts = [spec.url];
  for (const header of spec.headers ?? []) {
    if (isEnabled(header)) texts.push(header.name, header.value);
  }
  if (spec.body) texts.push(spec.body);
  const found: FoundReference[] = [];
  const seen = new Set<string>();
  for (const text of texts) {
    for (const token of templateTokens(text)) {
      const ref = parseReference(token);
      if (!ref || seen.has(token)) continue;
      seen.add(token);
      found.push({ token, ref });
    }
  }
  return found;
}

export function referencedRequests(spec: RequestSpec): string[] {
  const names = [...findReferences(spec).map(({ ref }) => ref.request), ...(spec.refs ?? []), ...(spec.forceRefs ?? [])];
  return [...new Set(names)];
}

export function snapshotOf(run: StoredRun): RunSnapshot {
  return { status: run.status, headers: run.headers, body: run.bodyText, request: run.request };
}

export function referenceValue(token: string, ref: Reference, snapshot: RunSnapshot): Resolution<string> {
  const fromResponse = ref.side === "response";
  switch (ref.part.kind) {
    case "status":
      return { ok: true, value: String(snapshot.status) };
    case "url":
      return { ok: true, value: snapshot.request.url };
    case "header": {
      const name = ref.part.name;
      const headers = fromResponse ? snapshot.headers : (snapshot.request.headers ?? []);
      const values = headers.filter((header) => sameHeaderName(header.name, name)).map((header) => header.value);
      if (values.length === 0) return { ok: false, error: templateTexts.noHeader(token, name, ref.request) };
      return { ok: true, value: values.join(", ") };
    }
    case "body":
      return bodyValue(token, ref.request, ref.part.path, fromResponse ? snapshot.body : snapshot.request.body);
  }
}

function bodyValue(token: string, request: string, path: string, body: string | null | undefined): Resolution<string> {
  if (path === "*" || path === "$") return { ok: true, value: body ?? "" };
  let document: unknown;
  try {
    document = JSON.parse(body ?? "");
  } catch {
    return { ok: false, error: templateTexts.bodyNotJson(token, request, path) };
  }
  const values = evaluateJsonPath(document, path);
  if (values.length === 0) return { ok: false, error: templateTexts.nothingAt(token, path, request) };
  if (values.length > 1) return { ok: true, value: JSON.stringify(values) };
  const [value] = values;
  if (typeof value === "string") return { ok: true, value };
  return { ok: true, value: value === null ? "null" : JSON.stringify(value) };
}

export function resolveReferencesLocally(
  spec: RequestSpec,
  variables: Variables,
  runs: Record<string, RunSnapshot>,
): { ok: true; vars: Variables } | { ok: false; error: string } {
  const vars: Variables = { ...variables };
  for (const { token, ref } of findReferences(spec)) {
    const snapshot = Object.hasOwn(runs, ref.request) ? runs[ref.request] : undefined;
    if (!snapshot) return { ok: false, error: templateTexts.noStoredResponse(token, ref.request) };
    const value = referenceValue(token, ref, snapshot);
    if (!value.ok) return value;
    vars[token] = value.value;
  }
  return { ok: true, vars };
}

export function requestPaths(tree: TreeNode[]): Map<string, string> {
  const paths = new Map<string, string>();
  const walk = (nodes: TreeNode[]): void => {
    for (const node of nodes) {
      if (node.isDir) {
        walk(node.children ?? []);
        continue;
      }
      const name = node.refName || node.name;
      if (!paths.has(name)) paths.set(name, node.path);
    }
  };
  walk(tree);
  return paths;
}
