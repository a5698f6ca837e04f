// The lines of a response body as the palette lists them: the pretty JSON rendering with each line's JSON
// path when the body parses, else its plain lines.

export interface BodyLine {
  index: number;
  text: string;
  meta: string;
}

const IDENT = /^[A-Za-z_$][\w$]*$/;

function child(path: string, key: string | number): string {
  if (typeof key === "number") return `${path}[${key}]`;
  return IDENT.test(key) ? `${path}.${key}` : `${path}[${JSON.stringify(key)}]`;
}

function prettyLines(value: unknown): { text: string; path: string }[] {
  const out: { text: string; path: string }[] = [];
  const pad = (depth: number) => "  ".repeat(depth);
  const walk = (v: unknown, path: string, depth: number, prefix: string, comma: string) => {
    if (v !== null && typeof v === "object") {
      const entries: [string | number, unknown][] = Array.isArray(v) ? v.map((x, i) => [i, x]) : Object.entries(v);
      const [open, close] = Array.isArray(v) ? ["[", "]"] : ["{", "}"];
      if (entries.length === 0) {
        out.push({ text: `${pad(depth)}${prefix}${open}${close}${comma}`, path });
        return;
      }
      out.push({ text: `${pad(depth)}${prefix}${open}`, path });
      entries.forEach(([k, x], i) => {
        const name = typeof k === "number" ? "" : `${JSON.stringify(k)}: `;
        walk(x, child(path, k), depth + 1, name, i < entries.length - 1 ? "," : "");
      });
      out.push({ text: `${pad(depth)}${close}${comma}`, path });
      return;
    }
    out.push({ text: `${pad(depth)}${prefix}${JSON.stringify(v)}${comma}`, path });
  };
  walk(value, "$", 0, "", "");
  return out;
}

export function bodyLines(body: string): BodyLine[] {
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed !== null && typeof parsed === "object")
      return prettyLines(parsed).map((l, index) => ({ index, text: l.text || " ", meta: l.path }));
  } catch {
    // Not JSON: plain lines below.
  }
  return body.split(/\r?\n/).map((text, index) => ({ index, text: text || " ", meta: `line ${index + 1}` }));
}
