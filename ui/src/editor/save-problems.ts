// Why the last save of a tab was refused, kept until the next save, so the editor can show the
// refusal next to the field it concerns rather than only in a passing toast.
import { useSyncExternalStore } from "react";

let problems: ReadonlyMap<string, string> = new Map();
const listeners = new Set<() => void>();

export function setSaveProblem(tabId: string, message: string | null): void {
  if ((problems.get(tabId) ?? null) === message) return;
  const next = new Map(problems);
  if (message === null) next.delete(tabId);
  else next.set(tabId, message);
  problems = next;
  for (const listener of [...listeners]) listener();
}

export function saveProblem(tabId: string): string | null {
  return problems.get(tabId) ?? null;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useSaveProblem(tabId: string): string | null {
  return useSyncExternalStore(subscribe, () => problems.get(tabId) ?? null);
}
