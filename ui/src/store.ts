// The application store: one state object, replaced on every change, and the boot's settings and
// first-folder steps that fill it.
import { useSyncExternalStore } from "react";
import { commandBridge, type Workspace } from "./bridge";
import { errorText } from "./common/error-text";
import { effectiveTheme, withDefaults, type Settings, type Theme } from "./common/settings";
import { readStored, writeStored } from "./common/storage";

export interface AppState {
  theme: Theme;
  workspace: Workspace | null;
  wsError: string | null;
  recent: string[];
  settings: Settings;
  settingsPath: string | null;
}

type Listener = () => void;
type Patch = Partial<AppState> | ((state: AppState) => Partial<AppState>);

const LIGHT_QUERY = "(prefers-color-scheme: light)";

function prefersLight(): boolean {
  return typeof matchMedia === "function" && matchMedia(LIGHT_QUERY).matches;
}

export function initialState(): AppState {
  const stored = readStored<unknown>("settings", null);
  const settings = withDefaults(stored ?? { theme: readStored<unknown>("theme", "system") });
  const legacyRecent = readStored<unknown>("recent", []);
  const recent =
    settings.recentFolders.length > 0
      ? settings.recentFolders
      : Array.isArray(legacyRecent)
        ? legacyRecent.filter((p): p is string => typeof p === "string")
        : [];
  return {
    theme: effectiveTheme(settings.theme, prefersLight()),
    workspace: null,
    wsError: null,
    recent,
    settings,
    settingsPath: null,
  };
}

let state: AppState = initialState();
const listeners = new Set<Listener>();

export function getState(): AppState {
  return state;
}

export function setState(patch: Patch): void {
  const changes = typeof patch === "function" ? patch(state) : patch;
  state = { ...state, ...changes };
  for (const listener of [...listeners]) listener();
}

export function subscribe(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useStore<T>(selector: (state: AppState) => T): T {
  return useSyncExternalStore(subscribe, () => selector(state));
}

export function resetState(next: AppState = initialState()): void {
  state = next;
}

if (typeof matchMedia === "function") {
  matchMedia(LIGHT_QUERY).addEventListener("change", (event) => {
    if (state.settings.theme === "system") setState({ theme: event.matches ? "light" : "dark" });
  });
}

type Bridge = Pick<typeof commandBridge, "loadSettings" | "initialFolder" | "openWorkspace">;

// The settings file wins over the local copy when it holds anything; a failed load keeps the local copy.
export async function loadSettings(bridge: Bridge = commandBridge): Promise<void> {
  try {
    const loaded = await bridge.loadSettings();
    const current = getState();
    let record = loaded.settings ? withDefaults(loaded.settings) : current.settings;
    if (record.recentFolders.length === 0 && current.recent.length > 0)
      record = { ...record, recentFolders: [...current.recent] };
    writeStored("settings", record);
    setState({
      settings: record,
      settingsPath: loaded.path,
      theme: effectiveTheme(record.theme, prefersLight()),
      recent: record.recentFolders,
    });
  } catch {
    // No configuration folder or no desktop shell: the local record stays.
  }
}

export async function openFolder(root: string, bridge: Bridge = commandBridge): Promise<void> {
  try {
    const workspace = await bridge.openWorkspace(root);
    setState({ workspace, wsError: null });
  } catch (error) {
    setState({ wsError: errorText(error) });
  }
}

// Once, when the root view mounts: settings first, then the folder named at launch or the last one used.
export async function openFirstFolder(bridge: Bridge = commandBridge): Promise<void> {
  await loadSettings(bridge);
  let folder: string | null = null;
  try {
    folder = await bridge.initialFolder();
  } catch {
    folder = null;
  }
  const { settings, recent } = getState();
  const target = folder ?? (settings.reopenLastFolder ? (recent[0] ?? null) : null);
  if (target) await openFolder(target, bridge);
}
