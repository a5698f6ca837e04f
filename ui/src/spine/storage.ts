// The page's local storage: every key carries the "halvero." prefix. Storage can be missing, full or
// refused, and a value can be hand-edited into nonsense; none of that may stop the interface.

const PREFIX = "halvero.";

// Every key the page keeps. Per-workspace keys take the workspace root after a colon.
export const STORAGE_KEYS = {
  settings: "settings",
  legacyTheme: "theme",
  legacyRecent: "recent",
  sideWidth: "sideWidth",
  splitRatio: "splitRatio",
  env: (root: string) => `env:${root}`,
  history: (root: string) => `history:${root}`,
  tabs: (root: string) => `tabs:${root}`,
  schema: (key: string) => `schema.${key}`,
  codeLang: "codeLang",
  codeResolve: "codeResolve",
  codeHeaders: "codeHeaders",
  diffMode: "diffMode",
  diffIgnore: "diffIgnore",
} as const;

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

// JSON values.
export function readStored<T>(key: string, fallback: T): T {
  try {
    const text = storage()?.getItem(PREFIX + key) ?? null;
    return text === null ? fallback : (JSON.parse(text) as T);
  } catch {
    return fallback;
  }
}

export function writeStored(key: string, value: unknown): void {
  try {
    storage()?.setItem(PREFIX + key, JSON.stringify(value));
  } catch {
    // Full or refused: the value still lives in memory for this session.
  }
}

// Plain-text values (the code-generation and compare keys, the demo's schema cache).
export function readStoredText(key: string, fallback: string): string {
  try {
    return storage()?.getItem(PREFIX + key) ?? fallback;
  } catch {
    return fallback;
  }
}

export function writeStoredText(key: string, value: string): void {
  try {
    storage()?.setItem(PREFIX + key, value);
  } catch {
    // As above.
  }
}

// A number kept within bounds: anything else stored there gives the fallback.
export function readStoredNumber(key: string, fallback: number, min: number, max: number): number {
  const value = readStored<unknown>(key, fallback);
  return typeof value === "number" && Number.isFinite(value) ? Math.min(max, Math.max(min, value)) : fallback;
}
