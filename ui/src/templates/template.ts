// The `{{name}}` template language as the interface reads it: for colouring and explaining
// templates in the editors and for filling previews. Real sends are filled by the native side.

import { parseReference } from "./references";
import type { Variables } from "../common/model";

export type SegmentKind = "text" | "var" | "dynamic" | "ref" | "missing";

export interface Segment {
  text: string;
  kind: SegmentKind;
}

export const DYNAMIC_NAMES: readonly string[] = ["$uuid", "$random.uuid", "$timestamp", "$isoTimestamp", "$randomInt"];

/** Beyond this nesting a variable's value is left as written, so self-references end. */
export const MAX_FILL_DEPTH = 8;

const TOKEN = /\{\{([^}]*)\}\}/g;
const FILL_TOKEN = /\{\{\s*([^\s}]+)\s*\}\}/g;

/** Every template token of the text, trimmed, in order (repeats included). */
export function templateTokens(text: string): string[] {
  return Array.from(text.matchAll(TOKEN), (match) => match[1].trim());
}

export function isDynamicName(name: string): boolean {
  return DYNAMIC_NAMES.includes(name);
}

export function templateSegments(text: string, variables: Variables): Segment[] {
  const segments: Segment[] = [];
  let at = 0;
  for (const match of text.matchAll(TOKEN)) {
    const start = match.index;
    if (start > at) segments.push({ text: text.slice(at, start), kind: "text" });
    segments.push({ text: match[0], kind: tokenKind(match[1].trim(), variables) });
    at = start + match[0].length;
  }
  if (at < text.length) segments.push({ text: text.slice(at), kind: "text" });
  return segments;
}

function tokenKind(token: string, variables: Variables): SegmentKind {
  if (token.startsWith("$")) return isDynamicName(token) ? "dynamic" : "missing";
  if (Object.hasOwn(variables, token)) return "var";
  return parseReference(token) ? "ref" : "missing";
}

export function stripBraces(text: string): string {
  let inner = text.trim();
  if (inner.startsWith("{{")) inner = inner.slice(2);
  if (inner.endsWith("}}")) inner = inner.slice(0, -2);
  return inner.trim();
}

export function fillTemplate(text: string, variables: Variables, depth = 0): string {
  if (depth > MAX_FILL_DEPTH) return text;
  return text.replace(FILL_TOKEN, (written: string, name: string) => {
    const dynamic = dynamicValue(name);
    if (dynamic !== null) return dynamic;
    if (Object.hasOwn(variables, name)) return fillTemplate(variables[name], variables, depth + 1);
    return written;
  });
}

/** A fresh value for one of the dynamic names, or null for any other name. */
export function dynamicValue(name: string): string | null {
  switch (name) {
    case "$uuid":
    case "$random.uuid":
      return uuid4();
    case "$timestamp":
      return String(Math.floor(Date.now() / 1000));
    case "$isoTimestamp":
      return new Date().toISOString().replace(/\.\d+Z$/, "Z");
    case "$randomInt":
      return String(randomBytes(2).reduce((n, b) => n * 256 + b, 0) % 1000);
    default:
      return null;
  }
}

export function uuid4(): string {
  const bytes = randomBytes(16);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// getRandomValues works outside secure contexts too, unlike randomUUID, and the shell's custom
// scheme is not always treated as one.
function randomBytes(count: number): Uint8Array {
  const bytes = new Uint8Array(count);
  if (globalThis.crypto?.getRandomValues) {
    globalThis.crypto.getRandomValues(bytes);
  } else {
    for (let i = 0; i < count; i++) bytes[i] = Math.floor(Math.random() * 256);
  }
  return bytes;
}
