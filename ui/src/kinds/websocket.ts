// WebSocket requests: the message script in the body, addresses, previews and close codes.

import type { RequestSpec } from "../common/model";
import { parseMaskedJson } from "./json-check";
import { closeCodeNames, kindTexts } from "./texts";

export function isWebSocket(spec: RequestSpec): boolean {
  return spec.method.toUpperCase() === "WEBSOCKET";
}

export type MessageStep = { type: "send"; text: string } | { type: "waitForServer" };

/** A line starting with "===" separates messages unless more text follows the marker. */
function separatorKind(line: string): "plain" | "wait" | null {
  if (!line.startsWith("===")) return null;
  const rest = line.trim().replace(/^[=\s]+/, "");
  if (rest === "") return "plain";
  return rest.toLowerCase() === "wait-for-server" ? "wait" : null;
}

export function splitMessages(body: string): MessageStep[] {
  const steps: MessageStep[] = [];
  let lines: string[] = [];
  const flush = () => {
    const text = lines.join("\n").trim();
    if (text !== "") steps.push({ type: "send", text });
    lines = [];
  };
  for (const line of body.split(/\r?\n/)) {
    const kind = separatorKind(line);
    if (kind === null) {
      lines.push(line);
      continue;
    }
    flush();
    if (kind === "wait") steps.push({ type: "waitForServer" });
  }
  flush();
  return steps;
}

export function wsUrl(text: string): string {
  const url = text.trim();
  if (/^wss?:\/\//i.test(url)) return url;
  if (/^https:\/\//i.test(url)) return "wss://" + url.slice(8);
  if (/^http:\/\//i.test(url)) return "ws://" + url.slice(7);
  const host = url.split(/[/:]/, 1)[0].toLowerCase();
  const local =
    host === "localhost" || host.startsWith("127.") || host.endsWith(".localhost") || url.startsWith("[::1]");
  return (local ? "ws://" : "wss://") + url;
}

export function prettyJson(text: string): string | null {
  const trimmed = text.trim();
  if (!trimmed.startsWith("{") && !trimmed.startsWith("[")) return null;
  try {
    return JSON.stringify(JSON.parse(trimmed), null, 2);
  } catch {
    return null;
  }
}

export function messagePreview(text: string, limit = 400): string {
  let shown = text.slice(0, 4 * limit);
  const trimmed = shown.trim();
  if (trimmed.startsWith("{") || trimmed.startsWith("[")) {
    try {
      shown = JSON.stringify(JSON.parse(trimmed));
    } catch {
      // Not JSON (or cut inside it): shown as written.
    }
  }
  shown = shown.replace(/\r?\n/g, " ⏎ ");
  return shown.length > limit ? shown.slice(0, limit) + "…" : shown;
}

export function closeLabel(code: number | null): string {
  if (code === null) return kindTexts.noCloseCode;
  const name = closeCodeNames[code] ?? (code >= 4000 ? kindTexts.applicationCode : "");
  return `${code} ${name}`.trim();
}

export function isSendableCloseCode(code: number): boolean {
  return code === 1000 || (code >= 3000 && code <= 4999);
}

export type MessageFormat = "text" | "json" | "binary";

export function validateMessage(text: string, format: MessageFormat): string | null {
  if (format === "json") {
    const parsed = parseMaskedJson(text);
    return parsed.ok ? null : kindTexts.notValidJson(parsed.message);
  }
  if (format === "binary") {
    const compact = text.replace(/\s+/g, "");
    if (compact.includes("{{")) return null;
    return /^[A-Za-z0-9+/]*={0,2}$/.test(compact) && compact.length % 4 === 0 ? null : kindTexts.binaryAsBase64;
  }
  return null;
}

export function byteLength(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** One entry of a streaming session's log (WebSocket, Server-Sent Events, gRPC). */
export interface LogEntry {
  id: number;
  kind: "message" | "open" | "closed" | "error" | "info" | "ping" | "pong" | "reconnecting";
  dir?: "in" | "out";
  binary?: boolean;
  data?: string;
  size?: number;
  at: number;
  code?: number | null;
  text?: string;
}

export function exportLog(entries: readonly LogEntry[]): string {
  return entries
    .map((entry) => {
      const line: Record<string, unknown> = { at: new Date(entry.at).toISOString(), kind: entry.kind };
      if (entry.dir) line.dir = entry.dir;
      if (entry.kind === "message") {
        line.binary = entry.binary ?? false;
        line.size = entry.size;
        line.data = entry.data;
      }
      if (entry.code !== undefined && entry.code !== null) line.code = entry.code;
      if (entry.text) line.text = entry.text;
      return JSON.stringify(line);
    })
    .join("\n");
}

export function slugify(text: string): string {
  return text.trim().replace(/\s+/g, "-");
}
