// Closing the window must not lose work: unsaved requests are asked about, and a settings change still
// waiting for its delayed save is written first (the file wins at the next start, so a lost save would
// undo the change).
//
// Inside the shell the page listens for close requests only while there is something to hold; with no
// listener the shell closes the window at once.
import { modifierLabel } from "../common/platform";
import { flushSettings, onSavePendingChange, savePending } from "../settings/persist";
import { inDesktop, listenShellEvent, shellWindow } from "../spine/bridge";
import { confirm } from "../spine/notify";
import { getState, subscribe } from "../spine/store";
import { closeQuestion, dirtySavedTabs } from "./input-rules";

type Stop = () => Promise<void>;

export interface CloseGuardShell {
  listen(handler: () => void): Promise<Stop>;
  destroy(): Promise<unknown>;
}

const desktopShell: CloseGuardShell = {
  listen: (handler) => listenShellEvent("close-requested", handler),
  destroy: () => shellWindow.destroy(),
};

function modLabel(): string {
  return modifierLabel(typeof navigator === "undefined" ? "" : navigator.platform);
}

let lastTabs: unknown = null;
let lastDirty = false;

function hasDirtyTabs(): boolean {
  const { tabs } = getState();
  if (tabs !== lastTabs) {
    lastTabs = tabs;
    lastDirty = dirtySavedTabs(getState()).length > 0;
  }
  return lastDirty;
}

export function guardNeeded(): boolean {
  return savePending() || hasDirtyTabs();
}

// Answers one close request: asks about unsaved requests, writes pending settings, then closes. Once the
// user has agreed, later requests close without asking.
export function closeHandler(shell: CloseGuardShell): () => Promise<void> {
  let granted = false;
  return async () => {
    if (!granted) {
      const dirty = dirtySavedTabs(getState());
      if (dirty.length > 0 && !(await confirm(closeQuestion(dirty, modLabel())))) return;
      granted = true;
    }
    await flushSettings();
    await shell.destroy().catch(() => undefined);
  };
}

export function installCloseGuard(shell: CloseGuardShell | null = inDesktop() ? desktopShell : null): () => void {
  const onPageHide = () => void flushSettings();
  window.addEventListener("pagehide", onPageHide);
  if (!shell) {
    // A browser cannot ask our question; it can only hold the unload with its own.
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      if (dirtySavedTabs(getState()).length === 0) return;
      event.preventDefault();
      event.returnValue = "";
    };
    window.addEventListener("beforeunload", onBeforeUnload);
    return () => {
      window.removeEventListener("pagehide", onPageHide);
      window.removeEventListener("beforeunload", onBeforeUnload);
    };
  }

  const onClose = closeHandler(shell);
  let wanted = false;
  let stop: Stop | null = null;
  let queue: Promise<void> = Promise.resolve();
  // Listen and unlisten calls run one after the other and act on the latest wish, so a burst of changes
  // costs at most one of each.
  const reconcile = () => {
    const want = guardNeeded();
    if (want === wanted) return;
    wanted = want;
    queue = queue.then(async () => {
      if (wanted && !stop) {
        stop = await shell.listen(() => void onClose()).catch(() => null);
      } else if (!wanted && stop) {
        const current = stop;
        stop = null;
        await current().catch(() => undefined);
      }
    });
  };
  const unsubscribeStore = subscribe(reconcile);
  const unsubscribeSave = onSavePendingChange(reconcile);
  reconcile();
  return () => {
    unsubscribeStore();
    unsubscribeSave();
    window.removeEventListener("pagehide", onPageHide);
    wanted = false;
    queue = queue.then(async () => {
      const current = stop;
      stop = null;
      await current?.().catch(() => undefined);
    });
  };
}
