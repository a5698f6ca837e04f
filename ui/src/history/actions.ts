// What can be done with an old send: open it, send it again, remove it, pick two runs and compare them.
// They join `actions` when this module loads (the History tab and the compare view both load it).
import { errorText } from "../common/error-text";
import type { HistoryEntry, RequestSpec } from "../common/model";
import { actions, registerActions } from "../spine/actions";
import { commandBridge, copyText } from "../spine/bridge";
import { toast } from "../spine/notify";
import { runStore } from "../spine/runs";
import { writeStored, STORAGE_KEYS } from "../spine/storage";
import { activeTab, blankSpec, currentVars, getState, setState, type NamedRequest, type Tab } from "../spine/store";
import { tabFor, tabActions } from "../tabs/actions";
import { UNTITLED_REQUEST } from "../spine/texts";
import { asEntries, compareOrder, toggledPick } from "./model";
import { HISTORY_TEXTS } from "./texts";

function copy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

function named(spec: RequestSpec): NamedRequest {
  return { ...copy(spec), name: spec.name ?? UNTITLED_REQUEST };
}

export function historyOf(): HistoryEntry[] {
  return asEntries(getState().history);
}

function writeHistory(list: HistoryEntry[]): void {
  const root = getState().workspace?.root;
  if (root) writeStored(STORAGE_KEYS.history(root), list);
}

export function openHistory(entry: HistoryEntry): void {
  const open = entry.path !== null ? getState().tabs.find((t) => t.path === entry.path) : undefined;
  if (open) {
    setState((s) => ({
      tabs: s.tabs.map((t) => (t.id === open.id ? { ...t, spec: named(entry.spec) } : t)),
      activeId: open.id,
      view: "workspace",
    }));
    return;
  }
  // The new tab keeps the file it came from, so saving it writes the old request back there.
  const tab: Tab = entry.path !== null ? tabFor(entry.path, named(entry.spec)) : tabFor(null, named(entry.spec), { ...blankSpec(), name: "" });
  setState((s) => ({ tabs: [...s.tabs, tab], activeId: tab.id, view: "workspace" }));
}

export function resend(entry: HistoryEntry): void {
  openHistory(entry);
  const id = getState().activeId;
  if (id) actions.send?.(id);
}

export async function removeHistory(id: string): Promise<void> {
  const list = historyOf().filter((e) => e.id !== id);
  setState((s) => ({ history: list, histSel: s.histSel.filter((p) => p !== id) }));
  writeHistory(list);
  await runStore.deleteRuns([id]);
}

export async function clearHistory(): Promise<void> {
  const ids = historyOf().map((e) => e.id);
  writeHistory([]);
  setState({ history: [], histSel: [] });
  await runStore.deleteRuns(ids);
}

export function toggleHistSel(id: string): void {
  setState((s) => ({ histSel: toggledPick(s.histSel, id) }));
}

export function compare(a: string, b: string, tabId: string | null = getState().activeId): void {
  if (!tabId) return;
  const order = compareOrder(historyOf(), a, b);
  if (!order) return;
  setState((s) => ({
    tabs: s.tabs.map((t) => (t.id === tabId ? { ...t, compare: order } : t)),
    activeId: tabId,
    view: "workspace",
    comparePick: null,
  }));
}

// The bar's "Compare": the two picks in the active tab (a new scratch tab when none is open).
export function comparePicks(): void {
  const [a, b] = getState().histSel;
  if (a === undefined || b === undefined) return;
  if (!activeTab(getState())) tabActions.newTab();
  compare(a, b);
  setState({ histSel: [] });
}

export function clearPicks(): void {
  setState({ histSel: [] });
}

export function openComparePick(tabId: string, against: string): void {
  setState({ comparePick: { tabId, against } });
}

export function cancelComparePick(): void {
  setState({ comparePick: null });
}

export function closeCompare(tabId: string): void {
  setState((s) => ({ tabs: s.tabs.map((t) => (t.id === tabId ? { ...t, compare: null } : t)) }));
}

// References are left as written: copying must not send anything.
export async function copyCurl(spec: RequestSpec): Promise<void> {
  try {
    await copyText(await commandBridge.toCurl(spec, currentVars(getState()), {}));
    toast(HISTORY_TEXTS.curlCopied);
  } catch (error) {
    toast(errorText(error), "err");
  }
}

export async function copyUrl(entry: HistoryEntry): Promise<void> {
  try {
    await copyText(entry.spec.url);
    toast(HISTORY_TEXTS.urlCopied);
  } catch (error) {
    toast(errorText(error), "err");
  }
}

export const historyActions = {
  openHistory,
  resend,
  removeHistory,
  clearHistory,
  toggleHistSel,
  compare,
  comparePicks,
  clearPicks,
  openComparePick,
  cancelComparePick,
  closeCompare,
  copyCurl,
  copyUrl,
};

registerActions({ openHistory, clearHistory, toggleHistSel, compare, openComparePick, cancelComparePick, closeCompare });
