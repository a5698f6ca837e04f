// Which folder's settings dialog is open. Kept apart from the dialog so the tree's menu entry works
// from the start while the dialog itself loads on first use.
import { useSyncExternalStore } from "react";
import { registerActions } from "../spine/actions";

// A workspace-relative folder path, "" for the whole workspace, null while closed.
let openFolder: string | null = null;
const listeners = new Set<() => void>();

function publish(folder: string | null): void {
  openFolder = folder;
  for (const listener of listeners) listener();
}

export function openFolderSettings(folder: string): void {
  publish(folder);
}

export function closeFolderSettings(): void {
  publish(null);
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useOpenFolder(): string | null {
  return useSyncExternalStore(subscribe, () => openFolder);
}

registerActions({ openFolderSettings });
