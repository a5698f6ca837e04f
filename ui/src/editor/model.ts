// What the request editor decides, apart from drawing it: the request's kind, the method menu, the
// parameters kept in the URL, the tab badges, the reference name and the WebSocket message script.

import { isEnabled, type KeyValue, type RequestSpec } from "../common/model";
import { isGraphql } from "../kinds/graphql";
import { splitMessages } from "../kinds/websocket";
import { isBlank, joinQuery, splitQuery } from "../spine/format";
import { EDITOR_TEXTS } from "./texts";

export type RequestKind = "http" | "graphql" | "websocket" | "grpc" | "sse";

export function requestKind(spec: RequestSpec): RequestKind {
  const method = spec.method.toUpperCase();
  if (method === "GRPC") return "grpc";
  if (method === "WEBSOCKET") return "websocket";
  if (method === "SSE") return "sse";
  return isGraphql(spec) ? "graphql" : "http";
}

export const METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "GRAPHQL", "WEBSOCKET", "GRPC", "SSE"] as const;

/** The method a custom entry sets, or null for a blank one. */
export function customMethod(text: string): string | null {
  const method = text.trim().toUpperCase();
  return method === "" ? null : method;
}

export function urlPlaceholder(kind: RequestKind): string {
  if (kind === "websocket") return EDITOR_TEXTS.wsPlaceholder;
  if (kind === "grpc") return EDITOR_TEXTS.grpcPlaceholder;
  return EDITOR_TEXTS.urlPlaceholder;
}

export function paramsOf(url: string): KeyValue[] {
  return splitQuery(url).params;
}

/** The URL with its query replaced by `params`, keeping the base and the "#" part. */
export function withParams(url: string, params: readonly KeyValue[]): string {
  const { base, hash } = splitQuery(url);
  return joinQuery(base, params, hash);
}

/** Pasted text that is a curl command line, which replaces the request instead of being inserted. */
export function isCurlCommand(text: string): boolean {
  return /^\s*curl\s/.test(text);
}

export type EditorTabId = "params" | "headers" | "body" | "auth" | "asserts" | "scripts";

export interface EditorTab {
  id: EditorTabId;
  label: string;
  count: number | null;
  dot: boolean;
}


export function bodyLabel(kind: RequestKind): string {
  if (kind === "graphql") return EDITOR_TEXTS.query;
  if (kind === "websocket") return EDITOR_TEXTS.messages;
  if (kind === "grpc") return EDITOR_TEXTS.message;
  return EDITOR_TEXTS.body;
}

export function messageCount(script: string): number {
  return splitMessages(script).filter((step) => step.type === "send").length;
}

export function editorTabs(spec: RequestSpec): EditorTab[] {
  const kind = requestKind(spec);
  const some = (n: number) => (n > 0 ? n : null);
  const headers = (spec.headers ?? []).filter((h) => isEnabled(h) && h.name.trim() !== "").length;
  const asserts = (spec.asserts ?? []).filter((a) => a.enabled !== false).length;
  return [
    { id: "params", label: EDITOR_TEXTS.params, count: some(paramsOf(spec.url).length), dot: false },
    { id: "headers", label: EDITOR_TEXTS.headers, count: some(headers), dot: false },
    {
      id: "body",
      label: bodyLabel(kind),
      count: kind === "websocket" ? some(messageCount(spec.body ?? "")) : null,
      dot: !isBlank(spec.body),
    },
    { id: "auth", label: EDITOR_TEXTS.auth, count: null, dot: false },
    { id: "asserts", label: EDITOR_TEXTS.assert, count: some(asserts), dot: false },
    { id: "scripts", label: EDITOR_TEXTS.scripts, count: null, dot: !isBlank(spec.preScript) || !isBlank(spec.postScript) },
  ];
}

const REF_NAME = /^[A-Za-z_][A-Za-z0-9_-]*$/;

/** What typing `text` into the reference-name field stores: white space removed, null when empty. */
export function refNameFrom(text: string): string | null {
  const name = text.replace(/\s+/g, "");
  return name === "" ? null : name;
}

export function isGoodRefName(name: string): boolean {
  return REF_NAME.test(name);
}

export function fileStem(path: string): string {
  const file = path.slice(path.lastIndexOf("/") + 1);
  return file.replace(/\.http$/, "");
}

/** Appends a separator or wait line to a message script. */
export function appendStep(script: string, line: string): string {
  const trimmed = script.replace(/\s+$/, "");
  return (trimmed === "" ? "" : trimmed + "\n") + line + "\n";
}

export type ProblemPlace = "request" | "refName" | EditorTabId;

/** Where the native writer's refusal to save belongs, read from its text. */
export function problemPlace(message: string): ProblemPlace {
  if (/its @name /.test(message)) return "refName";
  if (/its (header name|value of the header)/.test(message)) return "headers";
  if (/its auth /.test(message)) return "auth";
  if (/its assertion /.test(message)) return "asserts";
  if (/(pre-request|response) script/.test(message)) return "scripts";
  if (/its body|line of its body|operation name|proto file|import path/.test(message)) return "body";
  return "request";
}
