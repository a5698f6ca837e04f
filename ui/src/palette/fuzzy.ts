// How the palette ranks: the score of one text for a query, the query's mode, and the ranking of items.

const WORD_START = new Set([" ", "\t", "\n", "/", ".", "_", "-"]);

// 0 means no match. A substring beats a scattered match; a substring at a word start beats one inside.
export function fuzzy(text: string, query: string): number {
  if (query === "") return 1;
  const hay = text.toLowerCase();
  const p = hay.indexOf(query);
  if (p >= 0) {
    const score = 1000 - p - 0.1 * (hay.length - query.length);
    return p === 0 || WORD_START.has(hay[p - 1]) ? score + 200 : score;
  }
  let gaps = 0;
  let last = -1;
  for (const ch of query) {
    const at = hay.indexOf(ch, last + 1);
    if (at < 0) return 0;
    if (last >= 0) gaps += at - last - 1;
    last = at;
  }
  return Math.max(1, 300 - 5 * gaps);
}

export type Mode = "all" | "commands" | "requests" | "lines" | "envs";

export function parseQuery(query: string): { mode: Mode; text: string } {
  const cut = (n: number) => query.slice(n).trim().toLowerCase();
  if (query.startsWith(">")) return { mode: "commands", text: cut(1) };
  if (query.startsWith("@")) return { mode: "requests", text: cut(1) };
  if (query.startsWith(":")) return { mode: "lines", text: cut(1) };
  if (query.toLowerCase().startsWith("env:")) return { mode: "envs", text: cut(4) };
  return { mode: "all", text: query.trim().toLowerCase() };
}

export interface Searchable {
  label: string;
  hay?: string;
}

export function itemScore(item: Searchable, text: string): number {
  const own = 1.2 * fuzzy(item.label, text);
  const extra = item.hay && text.length > 2 ? 0.8 * fuzzy(item.hay, text) : 0;
  return Math.max(own, extra);
}

// Drops what does not match; with a query the best come first (equal scores keep their order).
export function rank<T extends Searchable>(items: readonly T[], text: string, limit = Infinity): T[] {
  if (text === "") return items.slice(0, limit);
  return items
    .map((item, i) => ({ item, i, score: itemScore(item, text) }))
    .filter((e) => e.score > 0)
    .sort((a, b) => b.score - a.score || a.i - b.i)
    .slice(0, limit)
    .map((e) => e.item);
}
