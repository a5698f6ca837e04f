// The start screen's folder actions: the new-folder dialog's state and creation, and the recent list.
import { errorText } from "../common/error-text";
import { updateSettings } from "../settings/persist";
import { actions, registerActions } from "../spine/actions";
import { commandBridge } from "../spine/bridge";
import { toast } from "../spine/notify";
import { getState, setState } from "../spine/store";
import { NEW_FOLDER_TEXTS } from "./texts";

export interface NewFolderState {
  thenImport: boolean;
}

declare module "../spine/actions" {
  interface Actions {
    createFolder?(parent: string, name: string, thenImport: boolean): Promise<boolean>;
    removeRecent?(path: string): void;
    openNewFolder?(thenImport: boolean): void;
    openRequest?(rel: string): unknown;
  }
}

export function newFolderState(value: unknown): NewFolderState | null {
  return value && typeof value === "object" && "thenImport" in value ? { thenImport: Boolean(value.thenImport) } : null;
}

// A folder name the file system and other platforms both accept.
const FORBIDDEN = /[/\\:*?"<>|]/;

export function folderNameValid(name: string): boolean {
  const trimmed = name.trim();
  return trimmed !== "" && trimmed !== "." && trimmed !== ".." && !FORBIDDEN.test(name);
}

// Where a new folder goes by default: beside the most recent folder, else in the home folder.
export function defaultLocation(recent: readonly string[], home: string): string {
  const last = recent[0];
  if (last !== undefined && last.includes("/")) {
    const parent = last.replace(/\/+$/, "").slice(0, last.replace(/\/+$/, "").lastIndexOf("/"));
    return parent === "" ? "/" : parent;
  }
  return home.length > 1 ? home.replace(/\/+$/, "") : home;
}

export function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

export function removeRecent(path: string): void {
  const recent = getState().recent.filter((p) => p !== path);
  setState((s) => ({ recent, wsError: s.wsError?.includes(path) ? null : s.wsError }));
  updateSettings({ recentFolders: recent });
}

export async function createFolder(parent: string, name: string, thenImport: boolean): Promise<boolean> {
  let root: string;
  try {
    root = await commandBridge.createWorkspace(parent, name);
  } catch (error) {
    toast(NEW_FOLDER_TEXTS.createFailed(errorText(error)), "err");
    return false;
  }
  await actions.openFolder(root);
  setState({ newFolder: null });
  toast(NEW_FOLDER_TEXTS.created(name));
  if (thenImport) actions.openImport([], "file", true);
  else void actions.openRequest?.("get-started.http");
  return true;
}

// The tabs feature may bring its own versions; these are used only where none is there yet.
export function registerFolderActions(): void {
  registerActions({
    createFolder: actions.createFolder ?? createFolder,
    removeRecent: actions.removeRecent ?? removeRecent,
    openNewFolder: (thenImport) => setState({ newFolder: { thenImport } satisfies NewFolderState }),
  });
}
