// The pretty view's line model: a JSON text becomes one record per drawn line, each knowing the JSON path
// of the value it starts, and every opening line knowing where its container closes, so folding and
// "copy value" need no second parse. Bodies this small are walked token by token; big ones never come here.

export type TokenClass = "cp" | "ck" | "cs" | "cn" | "cb";

export interface LineToken {
  t: string;
  c?: TokenClass;
}

export interface JsonLine {
  indent: number;
  toks: LineToken[];
  path?: string;
  value?: string;
  end?: number;
  close?: "}" | "]";
  summary?: string;
}

interface Token {
  kind: "punct" | "string" | "number" | "literal";
  text: string;
  /** The decoded text of a string token. */
  decoded?: string;
}

const BLANK = new Set([" ", "\n", "\r", "\t"]);
const PUNCT = new Set(["{", "}", "[", "]", ":", ","]);
const NUMBER_START = /[-0-9]/;
const NUMBER_PART = /[0-9eE.+-]/;
const IDENTIFIER = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

function decodeString(raw: string): string {
  try {
    const decoded: unknown = JSON.parse(raw);
    return typeof decoded === "string" ? decoded : raw.slice(1, -1);
  } catch {
    // An escape JSON rejects: keep the text between the quotes as written.
    return raw.slice(1, -1);
  }
}

function tokenise(text: string): Token[] | null {
  const tokens: Token[] = [];
  let i = 0;
  while (i < text.length) {
    const ch = text[i];
    if (BLANK.has(ch)) {
      i++;
    } else if (ch === '"') {
      let j = i + 1;
      while (j < text.length && text[j] !== '"') j += text[j] === "\\" ? 2 : 1;
      if (j >= text.length) return null;
      const raw = text.slice(i, j + 1);
      tokens.push({ kind: "string", text: raw, decoded: decodeString(raw) });
      i = j + 1;
    } else if (PUNCT.has(ch)) {
      tokens.push({ kind: "punct", text: ch });
      i++;
    } else if (NUMBER_START.test(ch)) {
      let j = i + 1;
      while (j < text.length && NUMBER_PART.test(text[j])) j++;
      tokens.push({ kind: "number", text: text.slice(i, j) });
      i = j;
    } else {
      const four = text.slice(i, i + 4);
      if (four === "true" || four === "null") {
        tokens.push({ kind: "literal", text: four });
        i += 4;
      } else if (text.slice(i, i + 5) === "false") {
        tokens.push({ kind: "literal", text: "false" });
        i += 5;
      } else {
        return null;
      }
    }
  }
  return tokens;
}

export function memberPath(parent: string, key: string): string {
  return IDENTIFIER.test(key) ? `${parent}.${key}` : `${parent}[${JSON.stringify(key)}]`;
}

function summaryOf(count: number, opener: string): string {
  const noun = opener === "{" ? "key" : "item";
  return `${count} ${noun}${count === 1 ? "" : "s"}`;
}

interface Open {
  line: number;
  members: number;
  opener: "{" | "[";
  path: string;
}

const CLASS_OF: Record<Token["kind"], TokenClass> = { punct: "cp", string: "cs", number: "cn", literal: "cb" };

/** The lines of a JSON text, or null when it is not a whole, balanced JSON document. */
export function jsonToLines(text: string): JsonLine[] | null {
  const trimmed = text.trim();
  if (!trimmed.startsWith("{") && !trimmed.startsWith("[")) return null;
  const tokens = tokenise(trimmed);
  if (!tokens) return null;
  const lines: JsonLine[] = [];
  const stack: Open[] = [];
  let line: JsonLine = { indent: 0, toks: [] };
  let pendingKey: string | null = null;

  const endLine = () => {
    lines.push(line);
    line = { indent: stack.length, toks: [] };
  };
  // The path of the value that comes next: the pending member's, the next element's, or the root.
  const nextPath = (): string => {
    const top = stack[stack.length - 1];
    if (!top) return "$";
    if (top.opener === "{") return pendingKey === null ? top.path : memberPath(top.path, pendingKey);
    return `${top.path}[${top.members}]`;
  };

  for (let i = 0; i < tokens.length; i++) {
    const tok = tokens[i];
    if (tok.kind === "punct" && (tok.text === "{" || tok.text === "[")) {
      const closer = tok.text === "{" ? "}" : "]";
      const path = nextPath();
      pendingKey = null;
      if (tokens[i + 1]?.kind === "punct" && tokens[i + 1].text === closer) {
        const empty = tok.text + closer;
        line.toks.push({ t: empty, c: "cp" });
        if (line.path === undefined) {
          line.path = path;
          line.value = empty;
        }
        i++;
        continue;
      }
      line.toks.push({ t: tok.text, c: "cp" });
      if (line.path === undefined) line.path = path;
      const opening = lines.length;
      stack.push({ line: opening, members: 0, opener: tok.text, path });
      lines.push(line);
      line = { indent: stack.length, toks: [] };
    } else if (tok.kind === "punct" && (tok.text === "}" || tok.text === "]")) {
      const open = stack.pop();
      if (!open || (open.opener === "{") !== (tok.text === "}")) return null;
      if (line.toks.length > 0) {
        lines.push(line);
        open.members++;
      }
      line = { indent: stack.length, toks: [{ t: tok.text, c: "cp" }] };
      const opening = lines[open.line];
      opening.end = lines.length;
      opening.close = tok.text;
      opening.summary = summaryOf(open.members, open.opener);
      pendingKey = null;
    } else if (tok.kind === "punct" && tok.text === ",") {
      line.toks.push({ t: ",", c: "cp" });
      const top = stack[stack.length - 1];
      if (top) top.members++;
      pendingKey = null;
      endLine();
    } else if (tok.kind === "punct" && tok.text === ":") {
      line.toks.push({ t: ": ", c: "cp" });
    } else if (tok.kind === "string" && tokens[i + 1]?.kind === "punct" && tokens[i + 1].text === ":") {
      line.toks.push({ t: tok.text, c: "ck" });
      pendingKey = tok.decoded ?? "";
    } else {
      line.toks.push({ t: tok.text, c: CLASS_OF[tok.kind] });
      if (line.path === undefined) {
        line.path = nextPath();
        line.value = tok.kind === "string" ? (tok.decoded ?? "") : tok.text;
      }
      pendingKey = null;
    }
  }
  if (stack.length > 0) return null;
  if (line.toks.length > 0) lines.push(line);
  return lines;
}

/** Lines of any text: one plain token each. */
export function plainLines(text: string): JsonLine[] {
  return text.split("\n").map((t) => ({ indent: 0, toks: [{ t }] }));
}

export function lineText(line: JsonLine): string {
  return "  ".repeat(line.indent) + line.toks.map((tok) => tok.t).join("");
}

/** What "copy value" copies for a line, or null for a line without a path. */
export function lineValue(lines: readonly JsonLine[], index: number): string | null {
  const line = lines[index];
  if (!line || line.path === undefined) return null;
  if (line.end === undefined) return line.value ?? null;
  const out: string[] = [];
  for (let i = index; i <= line.end; i++) {
    const current = lines[i];
    let toks = current.toks;
    if (i === index) {
      const keyAt = toks.findIndex((tok) => tok.c === "ck");
      if (keyAt >= 0 && toks[keyAt + 1]?.t === ": ") toks = toks.slice(keyAt + 2);
    }
    let text = toks.map((tok) => tok.t).join("");
    if (i === line.end && text.endsWith(",")) text = text.slice(0, -1);
    out.push("  ".repeat(Math.max(0, current.indent - line.indent)) + text);
  }
  return out.join("\n");
}

/** The key of the member a line starts, or null. */
export function lineKey(line: JsonLine): string | null {
  const key = line.toks.find((tok) => tok.c === "ck");
  if (!key) return null;
  try {
    const decoded: unknown = JSON.parse(key.t);
    return typeof decoded === "string" ? decoded : null;
  } catch {
    return key.t.slice(1, -1);
  }
}

/** Indexes of the lines a set of folds hides. */
export function visibleLines(lines: readonly JsonLine[], folded: ReadonlySet<number>): number[] {
  const shown: number[] = [];
  for (let i = 0; i < lines.length; i++) {
    shown.push(i);
    const end = lines[i].end;
    if (folded.has(i) && end !== undefined) i = end;
  }
  return shown;
}

/** Every container line at depth 1 or more, as "Fold all" folds them. */
export function foldAllSet(lines: readonly JsonLine[]): Set<number> {
  const set = new Set<number>();
  lines.forEach((line, i) => {
    if (line.end !== undefined && line.indent >= 1) set.add(i);
  });
  return set;
}
