// The window's keyboard shortcuts as one table: which key press asks for what, given where the user is.
// Carrying the command out is global-input's job; this file only decides, so the table can be tested.
import { UI_SCALES } from "../settings/settings";
import type { View } from "../spine/store";

export interface KeyInput {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  defaultPrevented: boolean;
}

export type PaneKind = "http" | "sse" | "grpc" | "ws";

export interface ShortcutContext {
  hasWorkspace: boolean;
  view: View;
  envNames: readonly string[];
  envName: string | null;
  uiScale: number;
  activeKind: PaneKind | null;
  activeSending: boolean;
  modalOpen: boolean;
  inTextField: boolean;
}

export type ShortcutCommand =
  | { do: "send" }
  | { do: "save" }
  | { do: "newTab" }
  | { do: "openFolder" }
  | { do: "palette" }
  | { do: "showView"; view: View }
  | { do: "import" }
  | { do: "closeTab" }
  | { do: "focusUrl" }
  | { do: "setEnv"; name: string | null }
  | { do: "setScale"; value: number }
  | { do: "cancelCall" }
  | { do: "cancelSend" }
  | { do: "focusSearch" }
  | { do: "cycleTab"; step: 1 | -1 };

// The next (or previous) interface scale; an unknown current scale counts as 1, and the ends hold.
export function stepScale(current: number, step: 1 | -1): number {
  let at = UI_SCALES.indexOf(current);
  if (at < 0) at = UI_SCALES.indexOf(1);
  return UI_SCALES[Math.min(UI_SCALES.length - 1, Math.max(0, at + step))];
}

function toggle(current: View, view: View): ShortcutCommand {
  return { do: "showView", view: current === view ? "workspace" : view };
}

// Cmd on macOS, Ctrl elsewhere: the handler takes either.
export function shortcutFor(e: KeyInput, ctx: ShortcutContext): ShortcutCommand | null {
  if (e.defaultPrevented) return null;
  const mod = e.metaKey || e.ctrlKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;

  if (!mod) {
    if (key === "Escape") {
      if (ctx.view !== "workspace" && !ctx.modalOpen && !ctx.inTextField) return { do: "showView", view: "workspace" };
      if (ctx.activeSending) return { do: "cancelSend" };
      return null;
    }
    if (key === "/" && !e.altKey && !ctx.inTextField) return { do: "focusSearch" };
    return null;
  }

  if (e.shiftKey && (key === "]" || key === "}")) return { do: "cycleTab", step: 1 };
  if (e.shiftKey && (key === "[" || key === "{")) return { do: "cycleTab", step: -1 };
  if (/^[0-9]$/.test(key)) {
    if (!ctx.hasWorkspace) return null;
    const n = Number(key);
    return { do: "setEnv", name: n === 0 ? null : (ctx.envNames[n - 1] ?? ctx.envName) };
  }
  switch (key) {
    case "Enter":
      return { do: "send" };
    case "s":
      return { do: "save" };
    case "n":
      return { do: "newTab" };
    case "o":
      return { do: "openFolder" };
    case "k":
    case "p":
      return { do: "palette" };
    case "e":
      return ctx.hasWorkspace ? toggle(ctx.view, "environments") : null;
    case ",":
      return toggle(ctx.view, "settings");
    case "i":
      return { do: "import" };
    case "w":
      return { do: "closeTab" };
    case "l":
      return { do: "focusUrl" };
    case "=":
    case "+":
      return { do: "setScale", value: stepScale(ctx.uiScale, 1) };
    case "-":
      return { do: "setScale", value: stepScale(ctx.uiScale, -1) };
    case ".":
      if (ctx.activeKind === "grpc") return { do: "cancelCall" };
      return ctx.activeSending ? { do: "cancelSend" } : null;
    default:
      return null;
  }
}

// Left, Right, Home and End on a tab control: the index of the tab to move to, wrapping.
export function tabKeyTarget(key: string, index: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowLeft":
      return (index - 1 + count) % count;
    case "ArrowRight":
      return (index + 1) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

// The native menu's items, turned into the key of their shortcut.
export const MENU_KEYS: Readonly<Record<string, string>> = {
  settings: ",",
  "new-request": "n",
  "open-folder": "o",
  import: "i",
  save: "s",
  "close-tab": "w",
  palette: "k",
  environments: "e",
};

export const MENU_ECHO_MS = 400;

// A menu item whose shortcut the user just pressed is the menu echoing that press: it must not act twice.
export function menuKeyToReplay(
  id: string,
  lastPress: { key: string; at: number } | null,
  now: number,
): string | null {
  const key = MENU_KEYS[id];
  if (!key) return null;
  if (lastPress && lastPress.key === key && now - lastPress.at < MENU_ECHO_MS) return null;
  return key;
}

export function paneKind(method: string | null | undefined, comparing: boolean): PaneKind {
  switch ((method ?? "").toUpperCase()) {
    case "SSE":
      return "sse";
    case "GRPC":
      return comparing ? "http" : "grpc";
    case "WEBSOCKET":
      return "ws";
    default:
      return "http";
  }
}
