// The key-value table's rows as plain data: the bulk text both ways and the row operations.
import type { KeyValue, Variables } from "../common/model";

export function isOn(row: KeyValue): boolean {
  return row.enabled !== false;
}

/** One line per row: "# " before a row that is off, then "name: value". */
export function toBulk(rows: readonly KeyValue[]): string {
  return rows.map((row) => `${isOn(row) ? "" : "# "}${row.name}: ${row.value}`).join("\n");
}

/** Reads bulk text back; blank lines vanish and a value keeps every ":" after the first. */
export function fromBulk(text: string): KeyValue[] {
  const rows: KeyValue[] = [];
  for (const raw of text.split("\n")) {
    let line = raw.trim();
    if (line === "") continue;
    const off = line.startsWith("#");
    if (off) line = line.slice(1).trim();
    const colon = line.indexOf(":");
    const name = (colon < 0 ? line : line.slice(0, colon)).trim();
    const value = colon < 0 ? "" : line.slice(colon + 1).trim();
    rows.push({ name, value, enabled: !off });
  }
  return rows;
}

export type RowOp = "toggle" | "duplicate" | "up" | "down" | "delete";

export function applyRowOp(rows: readonly KeyValue[], index: number, op: RowOp): KeyValue[] {
  const next = [...rows];
  const row = rows[index];
  if (!row) return next;
  switch (op) {
    case "toggle":
      next[index] = { ...row, enabled: !isOn(row) };
      break;
    case "duplicate":
      next.splice(index + 1, 0, { ...row });
      break;
    case "up":
    case "down": {
      const other = op === "up" ? index - 1 : index + 1;
      if (other < 0 || other >= rows.length) break;
      next[index] = rows[other];
      next[other] = row;
      break;
    }
    case "delete":
      next.splice(index, 1);
      break;
  }
  return next;
}

/** Folder variables from table rows: blank names dropped, names trimmed, the later row wins. */
export function rowsToVariables(rows: readonly KeyValue[]): Variables {
  const variables: Variables = {};
  for (const row of rows) {
    const name = row.name.trim();
    if (name !== "") variables[name] = row.value;
  }
  return variables;
}

export function variablesToRows(variables: Variables): KeyValue[] {
  return Object.entries(variables).map(([name, value]) => ({ name, value }));
}
