// The input that belongs to the whole window: shortcuts, the native menu's commands and files dropped on
// the window. Installed when the root view mounts, removed when it unmounts.
import { updateSettings } from "../settings/persist";
import { actions, loadFeatures } from "../spine/actions";
import { inDesktop, listenShellEvent } from "../spine/bridge";
import { currentDialog, toast } from "../spine/notify";
import { activeTab, getState, type AppState } from "../spine/store";
import { importable } from "./input-rules";
import { menuKeyToReplay, paneKind, shortcutFor, tabKeyTarget, type ShortcutCommand, type ShortcutContext } from "./shortcuts";
import { VIEW_TEXTS } from "./texts";

const TEXT_INPUT_TYPES = new Set(["text", "search", "url", "email", "password", "number", "tel", ""]);

export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  return target instanceof HTMLInputElement && TEXT_INPUT_TYPES.has(target.type);
}

function modalOrMenuOpen(): boolean {
  return currentDialog() !== null || document.querySelector('[aria-modal="true"], [role="menu"]') !== null;
}

export function shortcutContext(s: AppState, target: EventTarget | null): ShortcutContext {
  const tab = activeTab(s);
  return {
    hasWorkspace: s.workspace !== null,
    view: s.view,
    envNames: s.workspace?.environments?.names ?? [],
    envName: s.envName,
    uiScale: s.settings.uiScale,
    activeKind: tab ? paneKind(tab.spec.method, tab.compare !== null) : null,
    activeSending: tab?.run.kind === "sending",
    modalOpen: modalOrMenuOpen(),
    inTextField: isTextField(target),
  };
}

function focusField(selector: string, select: boolean): boolean {
  const field = document.querySelector<HTMLInputElement>(selector);
  if (!field) return false;
  field.focus();
  if (select) field.select?.();
  return true;
}

// Carries a command out; false when nothing in this build can do it (the key then stays the page's).
export function runShortcut(cmd: ShortcutCommand): boolean {
  const s = getState();
  const tab = activeTab(s);
  switch (cmd.do) {
    case "send":
      return tab !== null && actions.send !== undefined && (actions.send(tab.id), true);
    case "save":
      return tab !== null && actions.save !== undefined && (actions.save(tab.id), true);
    case "closeTab":
      return tab !== null && actions.closeTab !== undefined && (actions.closeTab(tab.id), true);
    case "cancelSend":
      return tab !== null && actions.cancel !== undefined && (actions.cancel(tab.id), true);
    case "cancelCall":
      return tab !== null && actions.grpcCancel !== undefined && (actions.grpcCancel(tab.id), true);
    case "newTab":
      // The tab features load on first use: the key is taken now and carried out once they are there.
      if (!actions.newTab) {
        void loadFeatures().then(() => {
          if (actions.newTab) runShortcut(cmd);
        });
        return true;
      }
      actions.newTab();
      requestAnimationFrame(() => focusField("[data-url-field]", false));
      return true;
    case "palette":
      return actions.openPalette !== undefined && (actions.openPalette(), true);
    case "openFolder":
      void actions.openFolder();
      return true;
    case "import":
      actions.openImport([], "paste");
      return true;
    case "showView":
      actions.showView(cmd.view);
      return true;
    case "setEnv":
      actions.setEnv(cmd.name);
      return true;
    case "setScale":
      if (cmd.value !== s.settings.uiScale) updateSettings({ uiScale: cmd.value });
      return true;
    case "focusUrl":
      return focusField("[data-url-field]", true);
    case "focusSearch":
      return focusField("[data-sidebar-search]", false);
    case "cycleTab": {
      if (s.tabs.length === 0) return false;
      const at = s.tabs.findIndex((t) => t.id === s.activeId);
      const next = (at + cmd.step + s.tabs.length) % s.tabs.length;
      actions.activate(s.tabs[next].id);
      return true;
    }
  }
}

// Arrow keys on a tab control move along its tab list and select the tab they land on.
function moveInTabList(event: KeyboardEvent): boolean {
  const target = event.target;
  if (!(target instanceof HTMLElement) || target.getAttribute("role") !== "tab") return false;
  const list = target.closest('[role="tablist"]');
  if (!list) return false;
  const tabs = [...list.querySelectorAll<HTMLElement>('[role="tab"]')];
  const next = tabKeyTarget(event.key, tabs.indexOf(target), tabs.length);
  if (next === null) return false;
  tabs[next].focus();
  tabs[next].click();
  return true;
}

let lastModPress: { key: string; at: number } | null = null;

function onKeyDown(event: KeyboardEvent): void {
  if (event.defaultPrevented) return;
  if (event.isTrusted && (event.metaKey || event.ctrlKey) && event.key.length === 1)
    lastModPress = { key: event.key.toLowerCase(), at: performance.now() };
  if (moveInTabList(event)) {
    event.preventDefault();
    return;
  }
  const cmd = shortcutFor(event, shortcutContext(getState(), event.target));
  if (cmd && runShortcut(cmd)) event.preventDefault();
}

// A native menu item acts like its shortcut, unless it echoes a press of that very shortcut.
function replayMenu(id: unknown): void {
  if (typeof id !== "string") return;
  const key = menuKeyToReplay(id, lastModPress, performance.now());
  if (!key) return;
  const target = document.activeElement ?? document.body;
  target.dispatchEvent(new KeyboardEvent("keydown", { key, metaKey: true, bubbles: true, cancelable: true }));
}

async function readDropped(files: File[]): Promise<{ name: string; text: string }[]> {
  return Promise.all(files.map(async (f) => ({ name: f.name, text: await f.text() })));
}

function hasFiles(event: DragEvent): boolean {
  return event.dataTransfer?.types.includes("Files") ?? false;
}

export function installGlobalInput(onDragOver: (over: boolean) => void): () => void {
  let depth = 0;
  const dragEnter = (event: DragEvent) => {
    if (!hasFiles(event) || getState().importDialog) return;
    depth += 1;
    onDragOver(true);
  };
  const dragOver = (event: DragEvent) => {
    if (hasFiles(event)) event.preventDefault();
  };
  const dragLeave = () => {
    depth = Math.max(0, depth - 1);
    if (depth === 0) onDragOver(false);
  };
  const drop = (event: DragEvent) => {
    depth = 0;
    onDragOver(false);
    if (!hasFiles(event)) return;
    event.preventDefault();
    if (getState().importDialog) return;
    const files = importable([...(event.dataTransfer?.files ?? [])]);
    if (files.length === 0) return toast(VIEW_TEXTS.dropNothing, "err");
    readDropped(files).then(
      (read) => actions.openImport(read, "file"),
      (error) => toast(String(error), "err"),
    );
  };
  window.addEventListener("keydown", onKeyDown);
  window.addEventListener("dragenter", dragEnter);
  window.addEventListener("dragover", dragOver);
  window.addEventListener("dragleave", dragLeave);
  window.addEventListener("drop", drop);

  let stopMenu: (() => Promise<void>) | null = null;
  let unmounted = false;
  if (inDesktop()) {
    listenShellEvent<unknown>("menu", (e) => replayMenu(e.payload)).then(
      (stop) => (unmounted ? void stop().catch(() => undefined) : (stopMenu = stop)),
      () => undefined,
    );
  }
  return () => {
    unmounted = true;
    void stopMenu?.().catch(() => undefined);
    window.removeEventListener("keydown", onKeyDown);
    window.removeEventListener("dragenter", dragEnter);
    window.removeEventListener("dragover", dragOver);
    window.removeEventListener("dragleave", dragLeave);
    window.removeEventListener("drop", drop);
  };
}
