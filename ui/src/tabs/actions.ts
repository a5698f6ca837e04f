// The tab and folder actions: opening folders and files, new, close and save, and the closing of several
// tabs the tab menus offer. They join the spine's `actions` object when this module loads.
import { errorText } from "../common/error-text";
import type { RequestSpec, Workspace } from "../common/model";
import { updateSettings } from "../settings/persist";
import { actions, registerActions } from "../spine/actions";
import { commandBridge, copyText } from "../spine/bridge";
import { newId } from "../spine/format";
import { confirm, toast } from "../spine/notify";
import { readStored, writeStored, STORAGE_KEYS } from "../spine/storage";
import { blankSpec, currentVars, getState, isDirty, setState, type NamedRequest, type Tab } from "../spine/store";
import { UNTITLED_REQUEST } from "../spine/texts";
import { activeAfterClose, closeMany, needsCloseConfirm, scratchFileName, type CloseRule } from "./rules";
import { TAB_TEXTS } from "./texts";
import { setSaveProblem } from "../editor/save-problems";

const RECENT_LIMIT = 10;

function copy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

function named(spec: RequestSpec): NamedRequest {
  return { ...spec, name: spec.name ?? UNTITLED_REQUEST };
}

export function tabFor(path: string | null, spec: RequestSpec, saved?: RequestSpec): Tab {
  const s = named(spec);
  return {
    id: newId(),
    path,
    spec: s,
    saved: saved ? named(saved) : copy(s),
    reqTab: "params",
    resTab: "pretty",
    run: { kind: "idle" },
    compare: null,
  };
}

function rememberTabs(): void {
  const { workspace, tabs } = getState();
  if (!workspace) return;
  writeStored(
    STORAGE_KEYS.tabs(workspace.root),
    tabs.filter((t) => t.path !== null).map((t) => t.path),
  );
}

function chosenEnv(workspace: Workspace): string | null {
  const names = workspace.environments?.names ?? [];
  const stored = readStored<unknown>(STORAGE_KEYS.env(workspace.root), null);
  if (typeof stored === "string" && names.includes(stored)) return stored;
  return names[0] ?? null;
}

// A folder that just opened replaces everything that belonged to the previous one.
function adoptWorkspace(workspace: Workspace): void {
  const recent = [workspace.root, ...getState().recent.filter((p) => p !== workspace.root)].slice(0, RECENT_LIMIT);
  const history = readStored<unknown>(STORAGE_KEYS.history(workspace.root), []);
  setState({
    workspace,
    wsError: null,
    recent,
    envName: chosenEnv(workspace),
    tabs: [],
    activeId: null,
    history: Array.isArray(history) ? history : [],
    histSel: [],
    runtime: {},
  });
  updateSettings({ recentFolders: recent });
  if (workspace.envError) toast(workspace.envError, "err");
  if (getState().settings.restoreTabs) {
    const paths = readStored<unknown>(STORAGE_KEYS.tabs(workspace.root), []);
    if (Array.isArray(paths)) void restoreTabs(paths.filter((p): p is string => typeof p === "string"));
  }
}

async function restoreTabs(paths: string[]): Promise<void> {
  for (const path of paths) await openFile(path, true);
}

async function openFolder(path?: string): Promise<void> {
  let root = path ?? null;
  if (root === null) {
    try {
      root = await commandBridge.pickFolder();
    } catch (error) {
      // No folder dialog here (a plain browser): the start screen says why.
      setState({ wsError: errorText(error) });
      return;
    }
    if (root === null) return;
  }
  try {
    adoptWorkspace(await commandBridge.openWorkspace(root));
  } catch (error) {
    const text = errorText(error);
    setState({ wsError: text });
    toast(text, "err");
  }
}

async function refreshTree(): Promise<void> {
  const root = getState().workspace?.root;
  if (!root) return;
  try {
    const workspace = await commandBridge.openWorkspace(root);
    if (getState().workspace?.root === root) setState({ workspace });
  } catch (error) {
    toast(errorText(error), "err");
  }
}

function closeFolder(): void {
  setState({ workspace: null, tabs: [], activeId: null, envName: null });
}

// Paths being read right now: opening one twice at once reads it once.
const loading = new Set<string>();

async function openFile(path: string, quiet = false): Promise<void> {
  const open = getState().tabs.find((t) => t.path === path);
  if (open) {
    actions.activate(open.id);
    return;
  }
  const workspace = getState().workspace;
  if (!workspace || loading.has(path)) return;
  loading.add(path);
  try {
    const spec = await commandBridge.readRequest(workspace.root, path);
    if (getState().workspace?.root !== workspace.root) return;
    const appeared = getState().tabs.find((t) => t.path === path);
    if (appeared) {
      actions.activate(appeared.id);
    } else {
      const tab = tabFor(path, spec);
      setState((s) => ({ tabs: [...s.tabs, tab], activeId: tab.id, view: "workspace" }));
    }
    rememberTabs();
  } catch (error) {
    if (!quiet) toast(errorText(error), "err");
  } finally {
    loading.delete(path);
  }
}

function newTab(spec: RequestSpec = blankSpec()): void {
  const tab = tabFor(null, spec, { ...blankSpec(), name: "" });
  setState((s) => ({ tabs: [...s.tabs, tab], activeId: tab.id, view: "workspace" }));
}

async function closeTab(id: string, force = false): Promise<void> {
  const tab = getState().tabs.find((t) => t.id === id);
  if (!tab) return;
  if (!force && needsCloseConfirm(tab)) {
    const ok = await confirm({
      title: TAB_TEXTS.closeTitle(tab.spec.name),
      body: tab.path !== null ? TAB_TEXTS.closeSavedBody : TAB_TEXTS.closeScratchBody,
      ok: TAB_TEXTS.closeOk,
      danger: true,
    });
    if (!ok) return;
  }
  setState((s) => {
    const index = s.tabs.findIndex((t) => t.id === id);
    if (index < 0) return {};
    return { tabs: s.tabs.filter((t) => t.id !== id), activeId: activeAfterClose(s.tabs, index, s.activeId) };
  });
  rememberTabs();
}

function closeByRule(rule: CloseRule, givenId: string | null): void {
  setState((s) => closeMany(s.tabs, rule, givenId ?? s.activeId, s.activeId));
  rememberTabs();
}

function updateTab(id: string, change: (tab: Tab) => Tab): void {
  setState((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? change(t) : t)) }));
}

async function save(id: string): Promise<void> {
  const workspace = getState().workspace;
  if (!workspace) {
    toast(TAB_TEXTS.openFolderFirst, "err");
    return;
  }
  const tab = getState().tabs.find((t) => t.id === id);
  if (!tab) return;
  try {
    let path = tab.path;
    let spec = tab.spec;
    if (path !== null) {
      await commandBridge.saveRequest(workspace.root, path, spec);
    } else {
      spec = { ...spec, name: scratchFileName(spec.name, spec.method, spec.url) };
      path = await commandBridge.createRequest(workspace.root, "", spec);
    }
    const savedPath = path;
    const savedSpec = spec;
    updateTab(id, (t) => ({ ...t, path: savedPath, spec: savedSpec, saved: copy(savedSpec) }));
    rememberTabs();
    setSaveProblem(id, null);
    await refreshTree();
    toast(TAB_TEXTS.saved(savedPath));
  } catch (error) {
    setSaveProblem(id, errorText(error));
    toast(TAB_TEXTS.couldNotSave(errorText(error)), "err");
  }
}

async function importCurl(text: string, tabId?: string): Promise<boolean> {
  let parsed: RequestSpec;
  try {
    parsed = await commandBridge.parseCurl(text);
  } catch {
    return false;
  }
  if (tabId) {
    updateTab(tabId, (t) => ({
      ...t,
      spec: named({ ...parsed, name: t.spec.name === UNTITLED_REQUEST ? parsed.name : t.spec.name }),
    }));
  } else {
    newTab(parsed);
  }
  toast(TAB_TEXTS.importedCurl);
  return true;
}

async function copyCurlOf(spec: RequestSpec): Promise<void> {
  try {
    await copyText(await commandBridge.toCurl(spec, currentVars(getState()), {}));
    toast(TAB_TEXTS.copiedCurl);
  } catch (error) {
    toast(errorText(error), "err");
  }
}

async function copyCurl(id: string): Promise<void> {
  const tab = getState().tabs.find((t) => t.id === id);
  if (tab) await copyCurlOf(tab.spec);
}

function duplicateTab(id: string): void {
  const tab = getState().tabs.find((t) => t.id === id);
  if (tab) newTab({ ...copy(tab.spec), name: tab.spec.name + TAB_TEXTS.copy });
}

export const tabActions = {
  openFolder,
  refreshTree,
  closeFolder,
  rememberTabs,
  openFile,
  newTab,
  closeTab,
  save,
  importCurl,
  copyCurl,
  edit(id: string, change: (spec: NamedRequest) => NamedRequest) {
    updateTab(id, (t) => ({ ...t, spec: change(t.spec) }));
  },
  setReqTab(id: string, name: string) {
    updateTab(id, (t) => ({ ...t, reqTab: name }));
  },
  setResTab(id: string, name: string) {
    updateTab(id, (t) => ({ ...t, resTab: name }));
  },
  setTheme(theme: "system" | "light" | "dark") {
    updateSettings({ theme });
  },
  clearRuntime() {
    setState({ runtime: {} });
  },
  // The closing commands of the tab menus, shared with the tree's own menus.
  closeOthers: (id: string) => closeByRule("others", id),
  closeRight: (id: string) => closeByRule("right", id),
  closeAll: () => closeByRule("all", null),
  closeSaved: () => closeByRule("saved", null),
  duplicateTab,
  copyCurlOf,
  isDirty,
};

registerActions({
  openFolder,
  save: (id) => void save(id),
  newTab: () => newTab(),
  closeTab: (id) => void closeTab(id),
  openFile,
  // The start screen's name for it (creating a folder opens its first request).
  openRequest: openFile,
  refreshTree,
  rememberTabs,
  adoptWorkspace,
});
