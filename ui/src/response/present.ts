// The response viewer's pure rules: which presentation a body gets, the GraphQL error summary, the timing
// bars, the save file name and the copy texts of headers and cookies.
import { isEnabled, type KeyValue, type RequestSpec, type ResponseData, type Timing } from "../common/model";
import { formatBytes, formatMicros, headerValue, parseSetCookies } from "../spine/format";
import { RESPONSE_TEXTS } from "./texts";

/** Bodies of this many characters or more are laid out in the worker and never pass the line model. */
export const BIG_BODY = 1_048_576;
export const WRAP_LINE_LIMIT = 20_000;
const MIB = 1_048_576;

export function lineHeight(codeSize: number): number {
  return Math.round(Math.max(18, codeSize * 1.6));
}

export function gutterWidth(lineCount: number): number {
  return Math.max(44, String(lineCount).length * 8 + 22);
}

const SCAN_SLICE = 4096;

export function isJsonResponse(response: Pick<ResponseData, "contentType" | "bodyText">): boolean {
  if ((response.contentType ?? "").toLowerCase().includes("json")) return true;
  // Looked at a slice at a time: a big body arrives as a string of pieces, and anything that reads it
  // whole (trimStart, startsWith) first copies all of it into one piece.
  const body = response.bodyText ?? "";
  for (let at = 0; at < body.length; at += SCAN_SLICE) {
    const first = /\S/.exec(body.slice(at, at + SCAN_SLICE));
    if (first) return first[0] === "[" || first[0] === "{";
  }
  return false;
}

/** Big text counts as JSON when its first 64 characters start, after blanks, with "{" or "[". */
export function looksLikeJson(text: string): boolean {
  const head = text.slice(0, 64).trimStart();
  return head.startsWith("{") || head.startsWith("[");
}

export type Presentation =
  | { kind: "image"; src: string }
  | { kind: "binary"; text: string }
  | { kind: "big"; json: boolean; formatByDefault: boolean }
  | { kind: "lines" };

export function choosePresentation(response: ResponseData, filter: string, prettyLimitMb: number): Presentation {
  if (response.bodyText === null && response.bodyBase64 !== null) {
    const type = response.contentType;
    if (type?.toLowerCase().startsWith("image/"))
      return { kind: "image", src: `data:${type};base64,${response.bodyBase64}` };
    return { kind: "binary", text: RESPONSE_TEXTS.binary(formatBytes(response.decodedBytes), type) };
  }
  const body = response.bodyText ?? "";
  if (body.length >= BIG_BODY && filter === "") {
    const json = looksLikeJson(body);
    return { kind: "big", json, formatByDefault: json && body.length <= prettyLimitMb * MIB };
  }
  return { kind: "lines" };
}

export function isGraphqlRequest(spec: Pick<RequestSpec, "method" | "headers">): boolean {
  if (spec.method.toUpperCase() === "GRAPHQL") return true;
  const type = headerValue(spec.headers ?? [], "X-Request-Type");
  return type !== null && type.toLowerCase() === "graphql";
}

export interface GqlError {
  message: string;
  code: string | null;
  path: string | null;
  locations: { line: number; column: number }[];
}

export interface GqlSummary {
  count: number;
  partial: boolean;
  errors: GqlError[];
}

const GQL_SCAN = 200_000;
const MAX_GQL_ERRORS = 20;

export function graphqlErrors(body: string | null): GqlSummary | null {
  if (!body || !body.slice(0, GQL_SCAN).includes("errors")) return null;
  let doc: unknown;
  try {
    doc = JSON.parse(body);
  } catch {
    return null;
  }
  const list = (doc as { errors?: unknown } | null)?.errors;
  if (!Array.isArray(list)) return null;
  const errors = list.slice(0, MAX_GQL_ERRORS).map((raw): GqlError => {
    const e = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
    const code = (e.extensions as { code?: unknown } | undefined)?.code;
    const locations = Array.isArray(e.locations)
      ? e.locations
          .filter((l): l is { line: number; column: number } => typeof l?.line === "number" && typeof l?.column === "number")
          .map((l) => ({ line: l.line, column: l.column }))
      : [];
    return {
      message: typeof e.message === "string" && e.message !== "" ? e.message : RESPONSE_TEXTS.unknownError,
      code: typeof code === "string" || typeof code === "number" ? String(code) : null,
      path: Array.isArray(e.path) ? e.path.join(".") : null,
      locations,
    };
  });
  return { count: list.length, partial: body.includes('"data"'), errors };
}

/** The proposed file name of "Save response to file". */
export function saveFileName(requestName: string | null | undefined, response: ResponseData): string {
  const base = requestName && requestName.trim() !== "" ? requestName.trim() : "response";
  const type = (response.contentType ?? "").split(";")[0].trim().toLowerCase();
  let ext = "txt";
  if (type.includes("json") || (type === "" && isJsonResponse(response))) ext = "json";
  else if (type.includes("/")) ext = type.slice(type.indexOf("/") + 1) || "txt";
  return `${base}.${ext}`;
}

export function tlsLabel(response: Pick<ResponseData, "tlsVersion" | "alpn">): string | null {
  if (!response.tlsVersion) return null;
  return `${response.tlsVersion.replace(/^TLS /, "")} · ${response.alpn ?? "http/1.1"}`;
}

export function redirectLines(redirects: readonly unknown[]): string[] {
  return redirects.map((hop) => {
    const h = (hop ?? {}) as { status?: unknown; url?: unknown };
    return `${String(h.status ?? "")} → ${String(h.url ?? "")}`;
  });
}

export interface TimingBar {
  key: keyof typeof RESPONSE_TEXTS.phases;
  label: string;
  us: number;
  /** Start and width in per cent of the total. */
  left: number;
  width: number;
}

const PHASE_FIELDS: [TimingBar["key"], keyof Timing][] = [
  ["dns", "dnsUs"],
  ["connect", "connectUs"],
  ["tls", "tlsUs"],
  ["send", "sendUs"],
  ["ttfb", "ttfbUs"],
  ["download", "downloadUs"],
];

export function timingBars(timing: Timing): TimingBar[] {
  const total = Math.max(timing.totalUs, 1);
  let before = 0;
  const bars: TimingBar[] = [];
  for (const [key, field] of PHASE_FIELDS) {
    const us = timing[field];
    if (us === null || us === undefined) continue;
    bars.push({ key, label: RESPONSE_TEXTS.phases[key], us, left: (before / total) * 100, width: Math.max((us / total) * 100, 0.4) });
    before += us;
  }
  return bars;
}

export function timingScale(totalUs: number): string[] {
  const total = Math.max(totalUs, 1);
  return [0, 0.25, 0.5, 0.75, 1].map((f) => {
    const text = formatMicros(total * f);
    return text === "<1 ms" ? "0 ms" : text;
  });
}

export function connectionNote(timing: Timing): string {
  const missing: string[] = [];
  if (timing.dnsUs === null) missing.push(RESPONSE_TEXTS.noDns);
  if (timing.tlsUs === null) missing.push(RESPONSE_TEXTS.noTls);
  return missing.length === 0 ? RESPONSE_TEXTS.newConnection : `${RESPONSE_TEXTS.newConnection} · no ${missing.join(", no ")}`;
}

const RAW_CARD_BODY = 4000;

export function rawText(response: ResponseData, cardLimit = false): string {
  const body =
    response.bodyText !== null
      ? response.bodyText
      : response.bodyBase64 !== null
        ? RESPONSE_TEXTS.binaryRaw(formatBytes(response.decodedBytes))
        : "";
  const shown = cardLimit && body.length > RAW_CARD_BODY ? `${body.slice(0, RAW_CARD_BODY)}\n…` : body;
  return `${response.rawResponseHead}\n${shown}`;
}

export function headerLines(headers: readonly KeyValue[]): string {
  return headers.map((h) => `${h.name}: ${h.value}`).join("\n");
}

export interface CookieRow {
  name: string;
  value: string;
  path: string;
  flags: string;
}

export function cookieRows(headers: readonly KeyValue[]): CookieRow[] {
  return parseSetCookies(headers.filter(isEnabled)).map((cookie) => {
    const attrs = cookie.attributes;
    const flags: string[] = [];
    if (attrs.secure !== undefined) flags.push("Secure");
    if (attrs.httponly !== undefined) flags.push("HttpOnly");
    if (attrs.samesite !== undefined) flags.push(`SameSite=${attrs.samesite}`);
    return { name: cookie.name, value: cookie.value, path: attrs.path ?? "/", flags: flags.join(" · ") };
  });
}

export function cookieHeader(rows: readonly CookieRow[]): string {
  return `Cookie: ${rows.map((r) => `${r.name}=${r.value}`).join("; ")}`;
}

/** A reference to a body path of this request's latest response. */
export function referenceText(spec: Pick<RequestSpec, "refName">, filePath: string, path: string): string {
  const fileName = filePath.split("/").pop() ?? filePath;
  const name = spec.refName && spec.refName !== "" ? spec.refName : fileName.replace(/\.http$/, "");
  const rest = path.startsWith("$") ? path : `$${path}`;
  return `{{${name}.response.body.${rest}}}`;
}
