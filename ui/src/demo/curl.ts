// cURL commands in the demo (the desktop has its own native parser and writer).
import type { RequestSpec, RunSnapshot, Variables } from "../common/model";
import { isEnabled } from "../common/model";
import { resolveReferencesLocally } from "../templates/references";
import { fillTemplate } from "../templates/template";
import { DEMO_TEXTS } from "./texts";

export function parseCurl(text: string): RequestSpec {
  const trimmed = text.trim();
  if (!/^curl\s/.test(trimmed)) throw DEMO_TEXTS.notCurl;
  const url = /https?:\/\/[^\s'"]+/.exec(trimmed)?.[0] ?? "";
  const headers = Array.from(trimmed.matchAll(/-H\s+(?:'([^']*)'|"([^"]*)")/g), (m) => m[1] ?? m[2])
    .map((line) => {
      const at = line.indexOf(":");
      return at < 0 ? null : { name: line.slice(0, at).trim(), value: line.slice(at + 1).trim(), enabled: true };
    })
    .filter((h): h is { name: string; value: string; enabled: boolean } => h !== null);
  const body = /--data(?:-raw)?\s+'([^']*)'/.exec(trimmed)?.[1] ?? null;
  const method = /-X\s+(\S+)/.exec(trimmed)?.[1] ?? (body !== null ? "POST" : "GET");
  const pieces = url.split("?")[0].split("/").filter((p) => p !== "");
  const last = pieces.length > 0 ? pieces[pieces.length - 1] : "";
  return { name: last && !/^https?:$/.test(last) ? last : "request", method, url, headers, body };
}

function quote(text: string): string {
  return `'${text.replace(/'/g, "'\\''")}'`;
}

export function toCurl(spec: RequestSpec, variables: Variables, runs: Record<string, RunSnapshot>): string {
  const refs = resolveReferencesLocally(spec, variables, runs);
  const vars = refs.ok ? refs.vars : variables;
  const fill = (t: string) => fillTemplate(t, vars);
  const method = spec.method.toUpperCase();
  const body = spec.body ? fill(spec.body) : null;
  const parts = ["curl"];
  if (!((method === "POST" && body) || (method === "GET" && !body))) parts.push(`-X ${method}`);
  parts.push(quote(fill(spec.url)));
  for (const h of spec.headers ?? []) if (isEnabled(h) && h.name.trim() !== "") parts.push(`-H ${quote(`${fill(h.name)}: ${fill(h.value)}`)}`);
  if (body) parts.push(`--data-raw ${quote(body)}`);
  return parts.join(" \\\n  ");
}
