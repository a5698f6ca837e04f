// Small formatters and header, query and cookie helpers every view shares.
import { isEnabled, type KeyValue } from "../common/model";

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

/**
 * The first character of the text that is not white space, or "" when there is none. Asked on every
 * key of a long body: the text a key has just put together is held in parts until something reads it
 * whole, which costs about a millisecond a megabyte, while a slice of its start does not join the parts.
 */
export function firstSolid(text: string | null | undefined): string {
  if (!text) return "";
  const found = /\S/.exec(text.slice(0, 256)) ?? (text.length > 256 ? /\S/.exec(text) : null);
  return found ? found[0] : "";
}

/** No text, or only white space. */
export function isBlank(text: string | null | undefined): boolean {
  return firstSolid(text) === "";
}

export function formatBytes(n: number): string {
  if (n < KIB) return `${n} B`;
  if (n < MIB) return `${(n / KIB).toFixed(1)} KB`;
  if (n < GIB) return `${(n / MIB).toFixed(1)} MB`;
  return `${(n / GIB).toFixed(2)} GB`;
}

export function formatMicros(us: number | null | undefined): string {
  if (us === null || us === undefined) return "–";
  if (us < 1000) return "<1 ms";
  if (us < 1_000_000) return `${Math.round(us / 1000)} ms`;
  return `${(us / 1_000_000).toFixed(2)} s`;
}

export function formatMillis(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)} ms`;
  return `${(ms / 1000).toFixed(2)} s`;
}

export function statusClass(status: number): string {
  if (status < 300) return "p-ok";
  if (status < 400) return "p-info";
  if (status < 500) return "p-warn";
  return "p-err";
}

const METHOD_LABELS: Record<string, string> = {
  DELETE: "DEL",
  OPTIONS: "OPT",
  GRAPHQL: "GQL",
  WEBSOCKET: "WS",
  GRPC: "RPC",
};

export function methodLabel(method: string | null | undefined): string {
  const upper = (method || "GET").toUpperCase();
  return METHOD_LABELS[upper] ?? upper;
}

const METHOD_CLASSES: Record<string, string> = {
  DELETE: "m-DEL",
  GRAPHQL: "m-GQL",
  WEBSOCKET: "m-WS",
  GRPC: "m-GRPC",
  SSE: "m-SSE",
  GET: "m-GET",
  POST: "m-POST",
  PUT: "m-PUT",
  PATCH: "m-PATCH",
};

export function methodClass(method: string | null | undefined): string {
  return METHOD_CLASSES[(method || "GET").toUpperCase()] ?? "m-OPT";
}

// The colour that marks an environment, as a style-sheet token.
export function envColour(name: string | null | undefined): string {
  if (!name) return "var(--line)";
  const n = name.toLowerCase();
  if (n.includes("prod") || n === "live") return "var(--err)";
  if (["stag", "test", "qa", "uat"].some((w) => n.includes(w))) return "var(--warn)";
  if (n.includes("local") || n.includes("dev")) return "var(--muted)";
  return "var(--info)";
}

export function headerValue(headers: readonly KeyValue[], name: string): string | null {
  const lower = name.toLowerCase();
  return headers.find((h) => isEnabled(h) && h.name.toLowerCase() === lower)?.value ?? null;
}

export function setHeader(headers: readonly KeyValue[], name: string, value: string | null): KeyValue[] {
  const lower = name.toLowerCase();
  const at = headers.findIndex((h) => h.name.toLowerCase() === lower);
  if (value === null) return at < 0 ? [...headers] : headers.filter((_, i) => i !== at);
  if (at < 0) return [...headers, { name, value, enabled: true }];
  return headers.map((h, i) => (i === at ? { ...h, value, enabled: true } : h));
}

export interface QueryParts {
  base: string;
  params: KeyValue[];
  hash: string;
}

export function splitQuery(url: string): QueryParts {
  const hashAt = url.indexOf("#");
  const hash = hashAt < 0 ? "" : url.slice(hashAt);
  const rest = hashAt < 0 ? url : url.slice(0, hashAt);
  const q = rest.indexOf("?");
  if (q < 0) return { base: rest, params: [], hash };
  const params = rest
    .slice(q + 1)
    .split("&")
    .filter((piece) => piece !== "")
    .map((piece) => {
      const eq = piece.indexOf("=");
      return eq < 0
        ? { name: piece, value: "", enabled: true }
        : { name: piece.slice(0, eq), value: piece.slice(eq + 1), enabled: true };
    });
  return { base: rest.slice(0, q), params, hash };
}

export function joinQuery(base: string, params: readonly KeyValue[], hash = ""): string {
  const pieces = params
    .filter((p) => isEnabled(p) && (p.name !== "" || p.value !== ""))
    .map((p) => (p.value === "" && p.name !== "" ? p.name : `${p.name}=${p.value}`));
  return base + (pieces.length > 0 ? `?${pieces.join("&")}` : "") + hash;
}

export interface SetCookie {
  name: string;
  value: string;
  attributes: Record<string, string>;
}

export function parseSetCookies(headers: readonly KeyValue[]): SetCookie[] {
  return headers
    .filter((h) => h.name.toLowerCase() === "set-cookie")
    .map((h) => {
      const [pair, ...rest] = h.value.split(";");
      const eq = pair.indexOf("=");
      const name = (eq < 0 ? pair : pair.slice(0, eq)).trim();
      const value = eq < 0 ? "" : pair.slice(eq + 1).trim();
      const attributes: Record<string, string> = {};
      for (const attr of rest) {
        const at = attr.indexOf("=");
        const key = (at < 0 ? attr : attr.slice(0, at)).trim().toLowerCase();
        if (key !== "") attributes[key] = at < 0 ? "true" : attr.slice(at + 1).trim();
      }
      return { name, value, attributes };
    });
}

export function newId(): string {
  return Math.random().toString(36).slice(2, 10).padEnd(8, "0");
}
