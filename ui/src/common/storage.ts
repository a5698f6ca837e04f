// The page's local storage: every key carries the "halvero." prefix and holds JSON. Storage can be missing,
// full or refused, and a value can be hand-edited into nonsense; none of that may stop the interface.

const PREFIX = "halvero.";

export function readStored<T>(key: string, fallback: T): T {
  try {
    const text = localStorage.getItem(PREFIX + key);
    return text === null ? fallback : (JSON.parse(text) as T);
  } catch {
    return fallback;
  }
}

export function writeStored(key: string, value: unknown): void {
  try {
    localStorage.setItem(PREFIX + key, JSON.stringify(value));
  } catch {
    // Full or refused: the value still lives in memory for this session.
  }
}
