// The history list of the open folder: newest first, cut to the setting's length.
import type { HistoryEntry } from "../common/model";

export function prependEntry(
  list: readonly HistoryEntry[],
  entry: HistoryEntry,
  limit: number,
): { list: HistoryEntry[]; dropped: HistoryEntry[] } {
  const keep = Math.max(1, Math.floor(limit) || 1);
  const all = [entry, ...list];
  return { list: all.slice(0, keep), dropped: all.slice(keep) };
}

// The other answered sends of the same request: same file, or for a scratch request the same method and URL.
export function sameRequest(list: readonly HistoryEntry[], id: string): HistoryEntry[] {
  const self = list.find((e) => e.id === id);
  if (!self) return [];
  return list.filter(
    (e) =>
      e.id !== id &&
      e.status !== null &&
      (self.path !== null ? e.path === self.path : e.path === null && e.spec.method === self.spec.method && e.spec.url === self.spec.url),
  );
}
