// The History tab's pure rules: which entries the filter keeps, where day headings go, the compare picks,
// and which runs belong to the same request.
import type { HistoryEntry } from "../common/model";

export function asEntries(list: readonly unknown[]): HistoryEntry[] {
  return list.filter(
    (e): e is HistoryEntry => typeof e === "object" && e !== null && typeof (e as HistoryEntry).id === "string" && typeof (e as HistoryEntry).spec === "object",
  );
}

export function entryName(entry: HistoryEntry): string {
  return entry.path ? entry.path.replace(/\.http$/, "") : entry.spec.url;
}

export function filterEntries(entries: readonly HistoryEntry[], filter: string): HistoryEntry[] {
  const needle = filter.toLowerCase();
  if (needle === "") return [...entries];
  return entries.filter((e) => `${e.spec.url}${e.spec.name ?? ""}`.toLowerCase().includes(needle));
}

export function dayLabel(at: number, locale?: string): string {
  return new Date(at).toLocaleDateString(locale, { weekday: "short", month: "short", day: "numeric" });
}

// A heading before the first entry of each day, and again whenever the day text changes.
export function withDayHeadings<T extends { at: number }>(
  entries: readonly T[],
  label: (at: number) => string = (at) => dayLabel(at),
): Array<{ heading: string } | { entry: T }> {
  const out: Array<{ heading: string } | { entry: T }> = [];
  let last: string | null = null;
  for (const entry of entries) {
    const text = label(entry.at);
    if (text !== last) out.push({ heading: text });
    last = text;
    out.push({ entry });
  }
  return out;
}

export function toggledPick(picks: readonly string[], id: string): string[] {
  if (picks.includes(id)) return picks.filter((p) => p !== id);
  return [...picks, id].slice(-2);
}

// The older run is A; on a tie the first argument is.
export function compareOrder(history: readonly HistoryEntry[], a: string, b: string): { a: string; b: string } | null {
  const first = history.find((e) => e.id === a);
  const second = history.find((e) => e.id === b);
  if (!first || !second) return null;
  return second.at < first.at ? { a: b, b: a } : { a, b };
}

// The other entries with a status for the same file, or for a scratch request the same method and URL.
export function sameRequestRuns(history: readonly HistoryEntry[], id: string): HistoryEntry[] {
  const entry = history.find((e) => e.id === id);
  if (!entry) return [];
  return history.filter((e) => {
    if (e.id === id || e.status === null) return false;
    if (entry.path !== null) return e.path === entry.path;
    return e.path === null && e.spec.method === entry.spec.method && e.spec.url === entry.spec.url;
  });
}

export function currentRunId(run: { kind: string; [field: string]: unknown } | undefined): string | null {
  if (!run || run.kind !== "done") return null;
  return typeof run.histId === "string" ? run.histId : null;
}
