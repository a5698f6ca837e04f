// Toasts and the modal ask/confirm dialogs: tiny stores of their own, so that a toast does not re-render
// the views that read the application store.
import { useSyncExternalStore } from "react";

function tinyStore<T>(initial: T) {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next: T) {
      value = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

export type ToastKind = "ok" | "err" | string;

export interface Toast {
  id: string;
  text: string;
  error: boolean;
  action?: { label: string; run: () => void };
}

export const TOAST_MS = { err: 6000, ok: 3000 } as const;
export const MAX_TOASTS = 3;

const toasts = tinyStore<Toast[]>([]);
const timers = new Map<string, ReturnType<typeof setTimeout>>();

export function dismissToast(id: string): void {
  clearTimeout(timers.get(id));
  timers.delete(id);
  toasts.set(toasts.get().filter((t) => t.id !== id));
}

// The id is the kind and the text, so the same message shown twice replaces itself (and its timer).
export function toast(text: string, kind: ToastKind = "ok", action?: Toast["action"]): void {
  const error = kind === "err";
  const id = `${kind}:${text}`;
  const entry: Toast = { id, text, error, action };
  clearTimeout(timers.get(id));
  // Errors have the higher priority: they stay in view ahead of successes.
  const others = toasts.get().filter((t) => t.id !== id);
  const next = error ? [entry, ...others] : [...others.filter((t) => t.error), entry, ...others.filter((t) => !t.error)];
  toasts.set(next);
  timers.set(
    id,
    setTimeout(() => dismissToast(id), error ? TOAST_MS.err : TOAST_MS.ok),
  );
}

export function currentToasts(): Toast[] {
  return toasts.get();
}

export function useToasts(): Toast[] {
  return useSyncExternalStore(toasts.subscribe, toasts.get).slice(0, MAX_TOASTS);
}

export interface ConfirmOptions {
  title: string;
  body?: string;
  ok?: string;
  danger?: boolean;
}

export interface AskOptions {
  title: string;
  label: string;
  value?: string;
  ok?: string;
  validate?: (text: string) => string | null;
  warn?: (text: string) => string | null;
  hint?: string;
  check?: { label: string; checked: boolean };
  selectTo?: number;
}

export interface AskAnswer {
  value: string;
  checked: boolean;
}

// `n` tells one dialog from the next, so that a replacing dialog starts afresh.
export type OpenDialog =
  | { kind: "confirm"; n: number; options: ConfirmOptions; resolve: (ok: boolean) => void }
  | { kind: "ask"; n: number; options: AskOptions; resolve: (answer: AskAnswer | null) => void };

let dialogCount = 0;

const dialog = tinyStore<OpenDialog | null>(null);

// A new dialog replaces the one shown, which resolves as cancelled.
function show(next: OpenDialog): void {
  cancelDialog();
  dialog.set(next);
}

export function cancelDialog(): void {
  const open = dialog.get();
  if (!open) return;
  dialog.set(null);
  if (open.kind === "confirm") open.resolve(false);
  else open.resolve(null);
}

export function closeDialog(open: OpenDialog, answer: boolean | AskAnswer | null): void {
  if (dialog.get() !== open) return;
  dialog.set(null);
  if (open.kind === "confirm") open.resolve(answer === true);
  else open.resolve(answer && typeof answer === "object" ? { ...answer, value: answer.value.trim() } : null);
}

export function confirm(options: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => show({ kind: "confirm", n: ++dialogCount, options, resolve }));
}

export function ask(options: AskOptions): Promise<AskAnswer | null> {
  return new Promise((resolve) => show({ kind: "ask", n: ++dialogCount, options, resolve }));
}

export function currentDialog(): OpenDialog | null {
  return dialog.get();
}

export function useDialog(): OpenDialog | null {
  return useSyncExternalStore(dialog.subscribe, dialog.get);
}
