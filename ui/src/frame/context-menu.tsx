// The one context menu of the window. A view that wants a menu calls `registerContextMenu` from its
// onContextMenu handler; the window-level listener then reads every registration of that event once, adds
// the text section, and opens the menu at the pointer:
//
//   <div onContextMenu={(e) => registerContextMenu(e, [{ label: "Rename…", run: rename }, SEPARATOR, …])}>
//
// Views that need a menu without a click (Shift+F10, the menu key) call `openContextMenu`.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { errorText } from "../common/error-text";
import { modifierLabel } from "../common/platform";
import { copyText, readClipboardText } from "../spine/bridge";
import { toast } from "../spine/notify";
import {
  compact,
  gatherMenu,
  isSeparator,
  placeMenu,
  stepHighlight,
  type MenuEntry,
  type MenuEntryInput,
  type Registration,
} from "./menu-model";
import { FRAME_TEXTS } from "./texts";

export { SEPARATOR, type MenuEntry, type MenuEntryInput, type MenuItem, type MenuSeparator } from "./menu-model";

// Held per native event and read once by the window listener; a dropped event frees its lists.
const registrations = new WeakMap<Event, Registration[]>();

// Accepts React's synthetic event as well as a native one.
export function registerContextMenu(
  event: Event | { nativeEvent: Event },
  items: readonly MenuEntryInput[],
  options: { fallback?: boolean } = {},
): void {
  const native = "nativeEvent" in event ? event.nativeEvent : event;
  const list = registrations.get(native) ?? [];
  list.push({ items: compact(items), fallback: options.fallback === true });
  registrations.set(native, list);
}

// The text-field section (cut, copy, paste…) is owned by the variable-aware fields; they install their
// richer builder here. The plain one below covers every other text field.
type TextFieldMenu = (field: HTMLInputElement | HTMLTextAreaElement, event: MouseEvent) => MenuEntry[];
let textFieldMenu: TextFieldMenu = plainTextFieldMenu;

export function setTextFieldMenu(builder: TextFieldMenu | null): void {
  textFieldMenu = builder ?? plainTextFieldMenu;
}

const TEXT_INPUTS = new Set(["text", "search", "url", "email", "password", "tel", "number", ""]);

export function textFieldOf(target: EventTarget | null): HTMLInputElement | HTMLTextAreaElement | null {
  if (!(target instanceof Element)) return null;
  const field = target.closest("input, textarea");
  if (field instanceof HTMLTextAreaElement) return field;
  if (field instanceof HTMLInputElement && TEXT_INPUTS.has(field.type)) return field;
  return null;
}

function hint(key: string): string {
  const mod = modifierLabel(navigator.platform);
  return mod === "⌘" ? `⌘${key}` : `Ctrl+${key}`;
}

function selectedText(field: HTMLInputElement | HTMLTextAreaElement): string {
  try {
    const { selectionStart: a, selectionEnd: b } = field;
    return a === null || b === null ? "" : field.value.slice(a, b);
  } catch {
    return ""; // number inputs have no selection API
  }
}

function replaceSelection(field: HTMLInputElement | HTMLTextAreaElement, text: string): void {
  field.focus();
  // execCommand keeps the edit undoable and raises the input event React listens to.
  if (!document.execCommand(text === "" ? "delete" : "insertText", false, text)) {
    field.setRangeText(text, field.selectionStart ?? 0, field.selectionEnd ?? 0, "end");
    field.dispatchEvent(new Event("input", { bubbles: true }));
  }
}

export function plainTextFieldMenu(field: HTMLInputElement | HTMLTextAreaElement): MenuEntry[] {
  const selection = selectedText(field);
  const locked = field.readOnly || field.disabled;
  return [
    {
      label: FRAME_TEXTS.cut,
      kbd: hint("X"),
      disabled: selection === "" || locked,
      run: async () => {
        await copyText(selection);
        replaceSelection(field, "");
      },
    },
    { label: FRAME_TEXTS.copy, kbd: hint("C"), disabled: selection === "", run: () => copyText(selection) },
    {
      label: FRAME_TEXTS.paste,
      kbd: hint("V"),
      disabled: locked,
      run: async () => {
        let text = await readClipboardText();
        if (field instanceof HTMLInputElement) text = text.replace(/\r?\n/g, " ");
        replaceSelection(field, text);
      },
    },
    {
      label: FRAME_TEXTS.selectAll,
      kbd: hint("A"),
      run: () => {
        field.focus();
        field.select();
      },
    },
  ];
}

function textSection(event: MouseEvent): MenuEntry[] {
  const field = textFieldOf(event.target);
  if (field) return textFieldMenu(field, event);
  const selection = window.getSelection()?.toString() ?? "";
  if (selection.trim() === "") return [];
  return [{ label: FRAME_TEXTS.copy, kbd: hint("C"), run: () => copyText(selection) }];
}

interface OpenMenu {
  x: number;
  y: number;
  entries: MenuEntry[];
  n: number;
}

let open: OpenMenu | null = null;
let opened = 0;
const listeners = new Set<() => void>();

function setOpen(next: OpenMenu | null): void {
  open = next;
  for (const l of [...listeners]) l();
}

export function contextMenuOpen(): boolean {
  return open !== null;
}

export function closeContextMenu(): void {
  if (open) setOpen(null);
}

// Opens a menu at a point of the window, for menus reached from the keyboard.
export function openContextMenu(x: number, y: number, items: readonly MenuEntryInput[]): void {
  const entries = compact(items);
  if (entries.length === 0) return closeContextMenu();
  setOpen({ x, y, entries, n: ++opened });
}

export function useContextMenuState(): OpenMenu | null {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => void listeners.delete(l);
    },
    () => open,
  );
}

function onContextMenu(event: MouseEvent): void {
  const regs = registrations.get(event) ?? [];
  registrations.delete(event);
  if (event.shiftKey) return;
  event.preventDefault();
  const entries = gatherMenu(textSection(event), regs);
  if (entries.length === 0) return closeContextMenu();
  setOpen({ x: event.clientX, y: event.clientY, entries, n: ++opened });
}

// The window listener; the host installs it while mounted. Bubble phase, so every view's handler has run.
export function installContextMenu(): () => void {
  window.addEventListener("contextmenu", onContextMenu);
  return () => window.removeEventListener("contextmenu", onContextMenu);
}

async function runItem(run: () => unknown): Promise<void> {
  closeContextMenu();
  try {
    await run();
  } catch (error) {
    toast(errorText(error), "err");
  }
}

function Menu({ menu }: { menu: OpenMenu }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: menu.x, top: menu.y });
  const [active, setActiveState] = useState(-1);
  // The key handler reads the highlight at once, not through a render.
  const activeRef = useRef(-1);
  const setActive = (next: number | ((i: number) => number)) => {
    activeRef.current = typeof next === "function" ? next(activeRef.current) : next;
    setActiveState(activeRef.current);
  };
  const entries = menu.entries;

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setPos(placeMenu({ x: menu.x, y: menu.y }, el.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight }));
  }, [menu]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") closeContextMenu();
      else if (e.key === "ArrowDown") setActive((i) => stepHighlight(entries, i, 1));
      else if (e.key === "ArrowUp") setActive((i) => stepHighlight(entries, i, -1));
      else if (e.key === "Enter") {
        const entry = entries[activeRef.current];
        if (entry && !isSeparator(entry) && !entry.disabled) void runItem(entry.run);
      } else if (e.key !== "Tab") return;
      e.preventDefault();
      e.stopPropagation();
    };
    // The key that ran an item must not also press the button that had focus.
    const swallow = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
    };
    const press = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) closeContextMenu();
    };
    const close = () => closeContextMenu();
    window.addEventListener("keydown", key, true);
    window.addEventListener("keypress", swallow, true);
    window.addEventListener("pointerdown", press, true);
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    window.addEventListener("scroll", close, true);
    return () => {
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("keypress", swallow, true);
      window.removeEventListener("pointerdown", press, true);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
      window.removeEventListener("scroll", close, true);
    };
  }, [entries]);

  return (
    <div ref={ref} className="ctx-menu" role="menu" style={{ left: pos.left, top: pos.top }} onContextMenu={(e) => e.preventDefault()}>
      {entries.map((entry, i) =>
        isSeparator(entry) ? (
          <div key={i} className="ctx-sep" role="separator" />
        ) : (
          <button
            key={i}
            type="button"
            role="menuitem"
            tabIndex={-1}
            className={[entry.danger ? "danger" : "", i === active ? "active" : ""].join(" ").trim() || undefined}
            disabled={entry.disabled}
            aria-disabled={entry.disabled || undefined}
            onPointerEnter={() => !entry.disabled && setActive(i)}
            onPointerLeave={() => setActive((a) => (a === i ? -1 : a))}
            onClick={() => void runItem(entry.run)}
          >
            <span>{entry.label}</span>
            {entry.kbd && <kbd>{entry.kbd}</kbd>}
          </button>
        ),
      )}
    </div>
  );
}

// Mounted once by the root view.
export function ContextMenuHost() {
  const menu = useContextMenuState();
  useEffect(installContextMenu, []);
  return menu ? <Menu key={menu.n} menu={menu} /> : null;
}
