// The JSON-path subset of body references: $, .key, ['key'], ["key"], [*], [n], ..key, ..*

export type PathStep =
  | { kind: "key"; name: string }
  | { kind: "all" }
  | { kind: "index"; index: number }
  | { kind: "descend"; name: string };

const NAME = /^[^.[]+/;
const QUOTED_KEY = /^\[(?:'([^']*)'|"([^"]*)")\]/;
const STAR = /^\[\s*\*\s*\]/;
const INDEX = /^\[\s*(\d+)\s*\]/;

/** The steps of a path; reading stops at the first step it cannot read. */
export function parseJsonPath(path: string): PathStep[] {
  let rest = path.trim();
  if (rest.startsWith("$")) rest = rest.slice(1);
  const steps: PathStep[] = [];
  let first = true;
  while (rest.length > 0) {
    const step = readStep(rest, first);
    if (!step) break;
    steps.push(step.step);
    rest = rest.slice(step.length);
    first = false;
  }
  return steps;
}

function readStep(rest: string, first: boolean): { step: PathStep; length: number } | null {
  let match: RegExpExecArray | null;
  if (rest.startsWith("..")) {
    match = NAME.exec(rest.slice(2));
    return match ? { step: { kind: "descend", name: match[0] }, length: 2 + match[0].length } : null;
  }
  if ((match = QUOTED_KEY.exec(rest))) return { step: { kind: "key", name: match[1] ?? match[2] }, length: match[0].length };
  if ((match = STAR.exec(rest))) return { step: { kind: "all" }, length: match[0].length };
  if ((match = INDEX.exec(rest))) return { step: { kind: "index", index: Number(match[1]) }, length: match[0].length };
  const dotted = rest.startsWith(".");
  if (!dotted && !first) return null;
  match = NAME.exec(dotted ? rest.slice(1) : rest);
  if (!match) return null;
  const step: PathStep = match[0] === "*" ? { kind: "all" } : { kind: "key", name: match[0] };
  return { step, length: (dotted ? 1 : 0) + match[0].length };
}

/** Every value the path selects from the root, in document order. */
export function evaluateJsonPath(root: unknown, path: string): unknown[] {
  let current: unknown[] = [root];
  for (const step of parseJsonPath(path)) current = current.flatMap((value) => applyStep(value, step));
  return current;
}

function applyStep(value: unknown, step: PathStep): unknown[] {
  switch (step.kind) {
    case "key":
      return isPlainObject(value) && Object.hasOwn(value, step.name) ? [value[step.name]] : [];
    case "index":
      return Array.isArray(value) && step.index < value.length ? [value[step.index]] : [];
    case "all":
      return children(value).map(([, child]) => child);
    case "descend": {
      const found: unknown[] = [];
      descend(value, step.name, found);
      return found;
    }
  }
}

// Array elements have no key to match, so only "*" collects them. A stack of its own keeps a
// deeply nested body (it comes from a server) off the call stack; each value comes before its
// descendants.
function descend(value: unknown, name: string, found: unknown[]): void {
  const pending = children(value).reverse();
  for (let entry = pending.pop(); entry; entry = pending.pop()) {
    const [key, child] = entry;
    if (name === "*" || key === name) found.push(child);
    pending.push(...children(child).reverse());
  }
}

function children(value: unknown): [string | null, unknown][] {
  if (Array.isArray(value)) return value.map((child) => [null, child]);
  if (isPlainObject(value)) return Object.entries(value);
  return [];
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const IDENTIFIER = /^[A-Za-z_$][A-Za-z0-9_$]*$/;
const MAX_PATH_DEPTH = 6;
const LISTED_ELEMENTS = 3;

/** JSON paths of a body offered for completion. */
export function bodyPaths(bodyText: string, limit = 400): string[] {
  let root: unknown;
  try {
    root = JSON.parse(bodyText);
  } catch {
    return [];
  }
  const paths: string[] = [];
  const walk = (value: unknown, path: string, depth: number): void => {
    if (depth >= MAX_PATH_DEPTH) return;
    const entries: [string, unknown][] = Array.isArray(value)
      ? value.slice(0, LISTED_ELEMENTS).map((child, i) => [`${path}[${i}]`, child])
      : isPlainObject(value)
        ? Object.entries(value).map(([key, child]) => [IDENTIFIER.test(key) ? `${path}.${key}` : `${path}['${key}']`, child])
        : [];
    for (const [childPath, child] of entries) {
      if (paths.length >= limit) return;
      paths.push(childPath);
      walk(child, childPath, depth + 1);
    }
  };
  walk(root, "$", 0);
  return paths;
}
