// The one way the interface reaches the native side. Inside the desktop shell every call goes through the
// injected window.__HALVERO__ (which owns the key and the ordering of channel messages); this module only
// adds types and the answers the page gives when it runs in a plain browser.
import { readStored } from "./common/storage";

interface ShellChannel {
  readonly id: number;
  onmessage: ((message: unknown) => void) | null;
  toJSON(): string;
}

interface Shell {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  Channel: new (onmessage?: (message: unknown) => void) => ShellChannel;
}

declare global {
  interface Window {
    __HALVERO__?: Shell;
  }
}

function shell(): Shell | undefined {
  return typeof window === "undefined" ? undefined : window.__HALVERO__;
}

export function inDesktop(): boolean {
  return shell() !== undefined;
}

function desktopOnlyText(cmd: string): string {
  return `"${cmd}" only works in the desktop app`;
}

// Resolves with the command's JSON result; rejects with the command's error value (usually its text).
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const s = shell();
  if (!s) return Promise.reject(desktopOnlyText(cmd));
  return s.invoke(cmd, args) as Promise<T>;
}

let browserChannelId = 0;

// An event channel for a streaming command: pass it as the named argument; it travels as "__CHANNEL__:<id>".
export class Channel<T> {
  onmessage: ((message: T) => void) | null;
  readonly id: number;
  private readonly inner: ShellChannel | null;

  constructor(onmessage: ((message: T) => void) | null = null) {
    this.onmessage = onmessage;
    const s = shell();
    this.inner = s ? new s.Channel((m) => this.onmessage?.(m as T)) : null;
    this.id = this.inner ? this.inner.id : ++browserChannelId;
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

export interface LoadedSettings {
  path: string | null;
  settings: unknown;
}

export interface Workspace {
  root: string;
  name: string;
  [field: string]: unknown;
}

export const commandBridge = {
  loadSettings(): Promise<LoadedSettings> {
    if (!inDesktop()) return Promise.resolve({ path: null, settings: readStored<unknown>("settings", null) });
    return invoke<LoadedSettings>("load_settings");
  },
  initialFolder(): Promise<string | null> {
    if (!inDesktop()) return Promise.resolve(null);
    return invoke<string | null>("initial_folder");
  },
  openWorkspace(root: string): Promise<Workspace> {
    return invoke<Workspace>("open_workspace", { root });
  },
  pickFolder(): Promise<string | null> {
    if (!inDesktop()) return Promise.reject("Opening a folder works in the desktop app");
    return invoke<string | null>("plugin:dialog|open", {
      options: { directory: true, multiple: false, title: "Open a folder of requests" },
    });
  },
};

// Reports that the interface is interactive; the answer (launch time) is not needed by the page.
export function appReady(uiMs: number): Promise<unknown> {
  return invoke("app_ready", { uiMs });
}

export function jsError(message: string): Promise<unknown> {
  return invoke("js_error", { message });
}

export const shellWindow = {
  minimize: () => invoke<null>("plugin:window|minimize"),
  toggleMaximize: () => invoke<null>("plugin:window|toggle_maximize"),
  close: () => invoke<null>("plugin:window|close"),
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized"),
  isFullscreen: () => invoke<boolean>("plugin:window|is_fullscreen"),
};
