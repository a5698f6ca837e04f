// The pure half of the context menus: what an item is, how sections join and where the menu fits. Kept free
// of the page so the rules can be tested without one.

export interface MenuItem {
  label: string;
  // Shortcut hint shown at the right, for example "Ctrl+C".
  kbd?: string;
  disabled?: boolean;
  danger?: boolean;
  // A rejected promise or a thrown error becomes an error toast.
  run: () => unknown;
}

export interface MenuSeparator {
  sep: true;
}

export type MenuEntry = MenuItem | MenuSeparator;

// Falsy entries are dropped, so callers can write `cond && {…}` inline.
export type MenuEntryInput = MenuEntry | false | null | undefined | 0 | "";

// The one separator every menu shares.
export const SEPARATOR: MenuSeparator = Object.freeze({ sep: true as const });

export function isSeparator(entry: MenuEntry): entry is MenuSeparator {
  return (entry as MenuSeparator).sep === true;
}

export interface Registration {
  items: MenuEntry[];
  fallback: boolean;
}

export function compact(items: readonly MenuEntryInput[]): MenuEntry[] {
  return items.filter((e): e is MenuEntry => Boolean(e));
}

// Joins sections with one separator between them and drops leading, trailing and doubled separators.
export function joinSections(sections: readonly MenuEntry[][]): MenuEntry[] {
  const out: MenuEntry[] = [];
  for (const section of sections) {
    if (section.length === 0) continue;
    if (out.length > 0) out.push(SEPARATOR);
    out.push(...section);
  }
  const clean: MenuEntry[] = [];
  for (const entry of out) {
    if (isSeparator(entry) && (clean.length === 0 || isSeparator(clean[clean.length - 1]))) continue;
    clean.push(entry);
  }
  while (clean.length > 0 && isSeparator(clean[clean.length - 1])) clean.pop();
  return clean;
}

// The sections of one click: the text section (text-field menu or "Copy") first, then every specific
// registration; fallbacks only when nothing else claimed the click.
export function gatherMenu(textSection: MenuEntry[], registrations: readonly Registration[]): MenuEntry[] {
  const specific = registrations.filter((r) => !r.fallback && r.items.length > 0).map((r) => r.items);
  const sections = [textSection, ...specific];
  if (specific.length === 0 && textSection.length === 0) {
    sections.push(...registrations.filter((r) => r.fallback).map((r) => r.items));
  }
  return joinSections(sections);
}

const EDGE = 4;

// Top-left corner of a menu of the given size opened at the pointer inside a window of the given size.
export function placeMenu(
  pointer: { x: number; y: number },
  menu: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  let left = pointer.x;
  if (left + menu.width + EDGE > view.width) left = Math.max(EDGE, pointer.x - menu.width);
  let top = pointer.y;
  if (top + menu.height + EDGE > view.height) top = Math.max(EDGE, view.height - EDGE - menu.height);
  return { left, top };
}

// Index of the next enabled item from `from` (-1: none highlighted) in the direction, wrapping; -1 if none.
export function stepHighlight(entries: readonly MenuEntry[], from: number, direction: 1 | -1): number {
  const n = entries.length;
  if (n === 0) return -1;
  let i = from < 0 ? (direction === 1 ? -1 : n) : from;
  for (let k = 0; k < n; k++) {
    i = (i + direction + n) % n;
    const entry = entries[i];
    if (!isSeparator(entry) && !entry.disabled) return i;
  }
  return -1;
}
