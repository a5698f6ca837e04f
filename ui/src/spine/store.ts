// The application store: one state object, replaced on every change, and the small selectors every view
// shares. Settings operations live with the settings (../settings/persist), tab and send actions with their
// features; they all change this one state.
import { useCallback, useRef, useSyncExternalStore } from "react";
import { applyAppearance } from "../settings/appearance";
import { effectiveTheme, withDefaults, type Settings, type Theme } from "../settings/settings";
import type { RequestSpec, Variables, Workspace } from "../common/model";
import { readStored, readStoredNumber, STORAGE_KEYS } from "./storage";
import { UNTITLED_REQUEST } from "./texts";

export type { RunState } from "../common/model";
import type { HistoryEntry, RunState } from "../common/model";

// A tab's request always has a title: a blank one gets "Untitled request", and the native side writes the
// name of every request it answers with.
export type NamedRequest = RequestSpec & { name: string };

export interface Tab {
  id: string;
  path: string | null;
  spec: NamedRequest;
  saved: NamedRequest;
  reqTab: string;
  resTab: string;
  run: RunState;
  compare: { a: string; b: string } | null;
}

export type View = "workspace" | "environments" | "settings";

export interface Announcement {
  text: string;
  n: number;
  urgent: boolean;
}

export interface AppState {
  theme: Theme;
  workspace: Workspace | null;
  wsError: string | null;
  envName: string | null;
  tabs: Tab[];
  activeId: string | null;
  sideTab: string;
  filter: string;
  collapsed: Record<string, boolean>;
  recent: string[];
  history: HistoryEntry[];
  envMenu: boolean;
  sideWidth: number;
  splitRatio: number;
  settings: Settings;
  settingsPath: string | null;
  view: View;
  settingsSection: string;
  histSel: string[];
  comparePick: { tabId: string; against: string } | null;
  runtime: Variables;
  importDialog: { files: unknown[]; tab: string; preferRoot: boolean } | null;
  codeGen: unknown;
  newFolder: unknown;
  announce: Announcement;
}

type Listener = () => void;
type Patch = Partial<AppState> | ((state: AppState) => Partial<AppState>);

export const SIDE_WIDTH = { min: 180, max: 420, initial: 248 } as const;
export const SPLIT_RATIO = { min: 0.2, max: 0.8, initial: 0.5 } as const;

const LIGHT_QUERY = "(prefers-color-scheme: light)";

export function prefersLight(): boolean {
  return typeof matchMedia === "function" && matchMedia(LIGHT_QUERY).matches;
}

function stringList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((p): p is string => typeof p === "string") : [];
}

// The local copy of the settings, or the theme of an older version, completed with the defaults.
export function storedSettings(): Settings {
  const stored = readStored<unknown>(STORAGE_KEYS.settings, null);
  return withDefaults(stored ?? { theme: readStored<unknown>(STORAGE_KEYS.legacyTheme, "system") });
}

export function initialState(settings: Settings = storedSettings()): AppState {
  const recent =
    settings.recentFolders.length > 0 ? settings.recentFolders : stringList(readStored(STORAGE_KEYS.legacyRecent, []));
  return {
    theme: effectiveTheme(settings.theme, prefersLight()),
    workspace: null,
    wsError: null,
    envName: null,
    tabs: [],
    activeId: null,
    sideTab: "files",
    filter: "",
    collapsed: {},
    recent,
    history: [],
    envMenu: false,
    sideWidth: readStoredNumber(STORAGE_KEYS.sideWidth, SIDE_WIDTH.initial, SIDE_WIDTH.min, SIDE_WIDTH.max),
    splitRatio: readStoredNumber(STORAGE_KEYS.splitRatio, SPLIT_RATIO.initial, SPLIT_RATIO.min, SPLIT_RATIO.max),
    settings,
    settingsPath: null,
    view: "workspace",
    settingsSection: "general",
    histSel: [],
    comparePick: null,
    runtime: {},
    importDialog: null,
    codeGen: null,
    newFolder: null,
    announce: { text: "", n: 0, urgent: false },
  };
}

let state: AppState = initialState();
// The first frame already has the user's fonts, density and zoom.
applyAppearance(state.settings);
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
  return () => void listeners.delete(listener);
}

// The store's subscription lives as long as the view and keeps the snapshot reader of the view's first
// render. An inline selector shares its closure scope with everything else that render made, a shown
// body's text among them, so that reader must not be the selector: it reads the latest one from a ref,
// and the subscription holds only the ref.
export function useStore<T>(selector: (state: AppState) => T): T {
  const latest = useRef(selector);
  latest.current = selector;
  const read = useCallback(() => latest.current(state), []);
  return useSyncExternalStore(subscribe, read);
}

// Tests start from a known state; listeners stay.
export function resetState(next: AppState = initialState()): void {
  state = next;
}

if (typeof matchMedia === "function") {
  matchMedia(LIGHT_QUERY).addEventListener("change", (event) => {
    if (state.settings.theme === "system") setState({ theme: event.matches ? "light" : "dark" });
  });
}

export function activeTab(s: AppState): Tab | null {
  return s.tabs.find((t) => t.id === s.activeId) ?? null;
}

// Asked by several views on every change, while a body may be a megabyte: a structural comparison (long
// strings compare without being copied), remembered per tab record, which every change replaces.
const dirtyOf = new WeakMap<Tab, boolean>();

export function isDirty(tab: Tab): boolean {
  let dirty = dirtyOf.get(tab);
  if (dirty === undefined) {
    dirty = !sameData(tab.spec, tab.saved);
    dirtyOf.set(tab, dirty);
  }
  return dirty;
}

// Equality of JSON data, where an absent key and one holding undefined are the same (as JSON has them).
function sameData(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((item, i) => sameData(item, b[i]));
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = new Set([...Object.keys(left), ...Object.keys(right)]);
  for (const key of keys) if (!sameData(left[key], right[key])) return false;
  return true;
}

export function blankSpec(): NamedRequest {
  return { name: UNTITLED_REQUEST, method: "GET", url: "", headers: [], body: null };
}

const EMPTY_VARS: Variables = Object.freeze({}) as Variables;

export function envVars(s: AppState): Variables {
  const environments = s.workspace?.environments;
  if (!environments) return EMPTY_VARS;
  if (s.envName === null) return environments.shared ?? EMPTY_VARS;
  return environments.vars?.[s.envName] ?? environments.shared ?? EMPTY_VARS;
}

let varsCache: { runtime: Variables; env: Variables; merged: Variables } | null = null;

// Script globals overlaid by the environment (environment values win); the same object while neither changes.
export function currentVars(s: AppState): Variables {
  const env = envVars(s);
  if (varsCache && varsCache.runtime === s.runtime && varsCache.env === env) return varsCache.merged;
  varsCache = { runtime: s.runtime, env, merged: { ...s.runtime, ...env } };
  return varsCache.merged;
}

export function announce(text: string, urgent = false): void {
  setState((s) => ({ announce: { text, n: s.announce.n + 1, urgent } }));
}
