// The body editor's rules: which type a body is, what switching type does to the request, JSON
// formatting that leaves {{templates}} as written, and the "< path" lines that send files.
import type { KeyValue } from "../common/model";
import { firstSolid, headerValue, setHeader } from "../spine/format";

export type BodyType = "none" | "json" | "form" | "xml" | "text";

export const BODY_TYPES: readonly { type: BodyType; contentType: string | null }[] = [
  { type: "none", contentType: null },
  { type: "json", contentType: "application/json" },
  { type: "form", contentType: "application/x-www-form-urlencoded" },
  { type: "xml", contentType: "application/xml" },
  { type: "text", contentType: "text/plain" },
];

export function detectBodyType(body: string | null | undefined, contentType: string | null): BodyType {
  if (body === null || body === undefined) return "none";
  if (contentType !== null) {
    const lower = contentType.toLowerCase();
    if (lower.includes("json")) return "json";
    if (lower.includes("x-www-form-urlencoded")) return "form";
    if (lower.includes("xml")) return "xml";
    return "text";
  }
  const first = firstSolid(body);
  return first === "[" || first === "{" ? "json" : "text";
}

export const EMPTY_JSON_BODY = "{\n  \n}";

export function changeBodyType(
  headers: readonly KeyValue[],
  body: string | null | undefined,
  type: BodyType,
): { headers: KeyValue[]; body: string | null } {
  const contentType = BODY_TYPES.find((entry) => entry.type === type)?.contentType ?? null;
  const nextHeaders = setHeader(headers, "Content-Type", contentType);
  if (type === "none") return { headers: nextHeaders, body: null };
  const kept = body ?? (type === "json" ? EMPTY_JSON_BODY : "");
  return { headers: nextHeaders, body: kept };
}

export function contentTypeOf(headers: readonly KeyValue[]): string | null {
  return headerValue(headers, "Content-Type");
}

// The text with every {{template}} set aside as a placeholder JSON can read: a quoted string outside JSON
// strings, plain text inside them. Walks from one quote, backslash or "{{" to the next, so a megabyte
// costs a few milliseconds rather than a copy per character.
function maskTemplates(text: string): { masked: string; templates: string[]; mark: string } {
  const templates: string[] = [];
  // A body that already holds the marker text would get a template in its place; lengthen it until unique.
  let mark = "__CV";
  while (text.includes(mark)) mark += "X";
  const out: string[] = [];
  const special = /\{\{|["\\]/g;
  let inString = false;
  let i = 0;
  for (;;) {
    special.lastIndex = i;
    const found = special.exec(text);
    if (!found) break;
    const at = found.index;
    if (at > i) out.push(text.slice(i, at));
    i = at;
    if (found[0] === "{{") {
      const end = text.indexOf("}}", at + 2);
      if (end >= 0) {
        const index = templates.push(text.slice(at, end + 2)) - 1;
        out.push(inString ? `${mark}_IN_${index}__` : `"${mark}_OUT_${index}__"`);
        i = end + 2;
      } else {
        out.push("{");
        i = at + 1;
      }
    } else if (found[0] === "\\" && inString) {
      out.push(text.slice(at, at + 2));
      i = at + 2;
    } else {
      if (found[0] === '"') inString = !inString;
      out.push(found[0]);
      i = at + 1;
    }
  }
  out.push(text.slice(i));
  return { masked: out.join(""), templates, mark };
}

function parseMasked(masked: string): { value: unknown } | null {
  try {
    return { value: JSON.parse(masked) };
  } catch {
    return null;
  }
}

/** Whether the body is JSON once templates are set aside: what formatting would accept. */
export function isJsonBody(text: string): boolean {
  return parseMasked(maskTemplates(text).masked) !== null;
}

/** The body formatted with two-space indentation, or null when it is not JSON once templates are set aside. */
export function formatJsonBody(text: string): string | null {
  const { masked, templates, mark } = maskTemplates(text);
  const parsed = parseMasked(masked);
  if (parsed === null) return null;
  let printed = JSON.stringify(parsed.value, null, 2);
  // Placeholders are restored in one pass each, so a template's own text is never searched again.
  const restore = (whole: string, n: string) => templates[Number(n)] ?? whole;
  printed = printed.replace(new RegExp(`"${mark}_OUT_(\\d+)__"`, "g"), restore);
  return printed.replace(new RegExp(`${mark}_IN_(\\d+)__`, "g"), restore);
}

const FILE_LINE = /^[ \t]*<[ \t]+\S/;

export function isFileLine(line: string): boolean {
  return FILE_LINE.test(line);
}

// Asked on every key of the body: a megabyte of JSON holds few or no "<", so only the lines around
// each one are read (a pattern over the whole text costs a millisecond or two a key). Lines are split
// at line feeds only.
export function hasFileLines(body: string | null | undefined): boolean {
  if (!body) return false;
  for (let at = body.indexOf("<"); at >= 0; ) {
    const start = body.lastIndexOf("\n", at) + 1;
    const end = body.indexOf("\n", at);
    if (isFileLine(body.slice(start, end < 0 ? body.length : end))) return true;
    if (end < 0) return false;
    // Each line once, however many "<" it holds.
    at = body.indexOf("<", end);
  }
  return false;
}

function dirOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

/** The folder a request's relative file paths start from: the root joined with the request's folder. */
export function baseFolder(root: string, requestPath: string | null): string {
  const dir = requestPath ? dirOf(requestPath) : "";
  if (dir === "") return root;
  return root.endsWith("/") ? root + dir : `${root}/${dir}`;
}

export function relativePath(base: string, file: string): string {
  const from = base.split("/").filter(Boolean);
  const to = file.split("/").filter(Boolean);
  if (from.length === 0 || to.length === 0 || from[0] !== to[0]) return file;
  let common = 0;
  while (common < from.length && common < to.length - 1 && from[common] === to[common]) common += 1;
  const up = from.length - common;
  const prefix = up === 0 ? "./" : "../".repeat(up);
  return prefix + to.slice(common).join("/");
}

/** The body after choosing a file: a blank body or a single file line is replaced, other text kept. */
export function addFileLine(body: string | null | undefined, line: string): string {
  const text = body ?? "";
  const lines = text.trim() === "" ? [] : text.trimEnd().split("\n");
  if (lines.length === 0 || (lines.length === 1 && isFileLine(lines[0]))) return line;
  return `${text.trimEnd()}\n${line}`;
}
