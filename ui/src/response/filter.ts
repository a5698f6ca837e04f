// The Pretty tab's JSONPath filter. Simple paths ("$.items[*].id") are walked here; a filter with a
// recursive step ("..") goes to the same path reader the body references use.
import { evaluateJsonPath, isPlainObject } from "../templates/json-path";
import { jsonToLines, plainLines, type JsonLine } from "./json-lines";

export type FilterResult = { ok: true; value: unknown } | { ok: false; error: string };

const STEP = /\[\*\]|\[\d+\]|[^.[\]]+/g;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function applySteps(doc: unknown, filter: string): unknown[] {
  let rest = filter.startsWith("$") ? filter.slice(1) : filter;
  if (rest.startsWith(".")) rest = rest.slice(1);
  let nodes: unknown[] = [doc];
  for (const step of rest.match(STEP) ?? []) {
    const next: unknown[] = [];
    for (const node of nodes) {
      if (typeof node !== "object" || node === null) continue;
      if (step === "[*]" || step === "*") {
        next.push(...(Array.isArray(node) ? node : Object.values(node)));
      } else if (step.startsWith("[")) {
        const index = Number(step.slice(1, -1));
        if (Array.isArray(node) && index < node.length) next.push(node[index]);
      } else if (isPlainObject(node) && Object.hasOwn(node, step)) {
        next.push(node[step]);
      }
    }
    nodes = next;
  }
  return nodes;
}

/** The value a filter selects from a JSON body: one result as itself, any other number as an array. */
export function applyFilter(body: string, filter: string): FilterResult {
  let doc: unknown;
  try {
    doc = JSON.parse(body);
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
  try {
    const found = filter.includes("..") ? evaluateJsonPath(doc, filter) : applySteps(doc, filter.trim());
    return { ok: true, value: found.length === 1 ? found[0] : found };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}

/** The lines of a filter result: JSON lines for a container, one plain line for a scalar. */
export function filterLines(value: unknown): JsonLine[] {
  const text = JSON.stringify(value, null, 2) ?? "null";
  return jsonToLines(text) ?? plainLines(text);
}
