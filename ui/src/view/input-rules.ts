// Rules of the window's global input that do not need a DOM: which dropped files can be imported, what the
// close guard asks, and where a dragged pane edge lands.
import type { ConfirmOptions } from "../spine/notify";
import { SIDE_WIDTH, SPLIT_RATIO, isDirty, type AppState, type Tab } from "../spine/store";
import { VIEW_TEXTS } from "./texts";

export const IMPORT_EXTENSIONS = [".json", ".yaml", ".yml", ".bru", ".har", ".wsdl", ".xml"];
export const MAX_DROP_BYTES = 20971520;

export function importable<F extends { name: string; size: number }>(files: readonly F[]): F[] {
  return files.filter(
    (f) => f.size < MAX_DROP_BYTES && IMPORT_EXTENSIONS.some((ext) => f.name.toLowerCase().endsWith(ext)),
  );
}

// Scratch tabs are not held: only a request with a file can lose saved work.
export function dirtySavedTabs(s: Pick<AppState, "tabs">): Tab[] {
  return s.tabs.filter((t) => t.path !== null && isDirty(t));
}

function fileName(path: string): string {
  const last = path.split("/").pop() ?? path;
  return last.replace(/\.http$/, "");
}

export function closeQuestion(dirty: readonly Tab[], modLabel: string): ConfirmOptions {
  const paths = dirty.map((t) => t.path ?? t.spec.name);
  const modPlus = modLabel === "Ctrl" ? "Ctrl+" : modLabel;
  return {
    title: dirty.length === 1 ? VIEW_TEXTS.closeOne(dirty[0].spec.name || fileName(paths[0])) : VIEW_TEXTS.closeMany(dirty.length),
    body: VIEW_TEXTS.closeBody(paths, modPlus),
    ok: VIEW_TEXTS.closeOk,
    danger: true,
  };
}

export function clampSideWidth(x: number): number {
  return Math.round(Math.min(SIDE_WIDTH.max, Math.max(SIDE_WIDTH.min, x)));
}

// The pointer's place within the split, as the request pane's share.
export function splitRatioAt(pointer: number, start: number, size: number): number {
  if (size <= 0) return SPLIT_RATIO.initial;
  return Math.min(SPLIT_RATIO.max, Math.max(SPLIT_RATIO.min, (pointer - start) / size));
}
