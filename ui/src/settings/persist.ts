// Where the settings record lives: the local copy (written on every change, read first) and settings.json
// (read once at start, written 300 ms after the last change of a burst).
import { errorText } from "../common/error-text";
import { bindSettingsSendOptions, commandBridge } from "../spine/bridge";
import { toast } from "../spine/notify";
import { writeStored, STORAGE_KEYS } from "../spine/storage";
import { getState, prefersLight, setState } from "../spine/store";
import { applyAppearance } from "./appearance";
import { effectiveTheme, sendOptions, withDefaults, type Settings } from "./settings";
import { SETTINGS_TEXTS } from "./texts";

export const SAVE_DELAY_MS = 300;

bindSettingsSendOptions(() => sendOptions(getState().settings));

type LoadBridge = Pick<typeof commandBridge, "loadSettings">;

// The file wins over the local copy when it holds anything; a failed load keeps the local copy.
export async function loadSettings(bridge: LoadBridge = commandBridge): Promise<void> {
  try {
    const loaded = await bridge.loadSettings();
    const current = getState();
    let record = loaded.settings ? withDefaults(loaded.settings) : current.settings;
    if (record.recentFolders.length === 0 && current.recent.length > 0)
      record = { ...record, recentFolders: [...current.recent] };
    applyAppearance(record);
    writeStored(STORAGE_KEYS.settings, record);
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

let timer: ReturnType<typeof setTimeout> | null = null;
let inFlight: Promise<void> | null = null;
const pendingListeners = new Set<() => void>();

// True from a change until the file holds it (or the save failed).
export function savePending(): boolean {
  return timer !== null || inFlight !== null;
}

export function onSavePendingChange(listener: () => void): () => void {
  pendingListeners.add(listener);
  return () => void pendingListeners.delete(listener);
}

function pendingChanged(): void {
  for (const listener of [...pendingListeners]) listener();
}

function saveNow(): Promise<void> {
  const record = getState().settings;
  const save = commandBridge
    .saveSettings(record)
    .then(
      () => undefined,
      (error) => toast(SETTINGS_TEXTS.saveFailed + errorText(error), "err"),
    )
    .finally(() => {
      if (inFlight === save) inFlight = null;
      pendingChanged();
    });
  inFlight = save;
  return save;
}

export function updateSettings(patch: Partial<Settings>): void {
  const settings: Settings = { ...getState().settings, ...patch };
  applyAppearance(settings);
  setState({ settings, theme: effectiveTheme(settings.theme, prefersLight()) });
  writeStored(STORAGE_KEYS.settings, settings);
  const wasPending = savePending();
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    void saveNow();
  }, SAVE_DELAY_MS);
  if (!wasPending) pendingChanged();
}

// Writes a change still waiting for its 300 ms now, and resolves once the file has every change: the
// window is about to close, and the file wins at the next start.
export function flushSettings(): Promise<void> {
  if (timer !== null) {
    clearTimeout(timer);
    timer = null;
    return saveNow();
  }
  return inFlight ?? Promise.resolve();
}
