// Whether the palette is open and with which query: a tiny store of its own, so that opening it does not
// touch the application state.
import { useSyncExternalStore } from "react";
import { registerActions } from "../spine/actions";

let open: { initial: string } | null = null;
const listeners = new Set<() => void>();

export function openPalette(initial = ""): void {
  open = { initial };
  for (const l of [...listeners]) l();
}

export function closePalette(): void {
  open = null;
  for (const l of [...listeners]) l();
}

export function usePaletteOpen(): { initial: string } | null {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => void listeners.delete(l);
    },
    () => open,
  );
}

registerActions({ openPalette: () => openPalette() });
