// The interface's settings record, how a stored copy (local storage or settings.json) is completed, and
// the command options built from it.
import type { ClientCert, SendOptions, WsOptions } from "../common/model";

export type ThemeSetting = "system" | "light" | "dark";
export type Theme = "light" | "dark";

export interface ClientCertEntry {
  host: string;
  cert: string;
  key: string;
  pfx: string;
}

export interface Settings {
  reopenLastFolder: boolean;
  recentFolders: string[];
  restoreTabs: boolean;
  checkUpdates: boolean;
  theme: ThemeSetting;
  density: "compact" | "comfortable";
  uiScale: number;
  codeFont: string;
  codeFontChosen: boolean;
  codeSize: number;
  wrapResponses: boolean;
  timeoutMs: number;
  followRedirects: boolean;
  maxRedirects: number;
  verifyTls: boolean;
  http2: boolean;
  userAgent: string;
  prettyLimitMb: number;
  maxBodyMb: number;
  maxUploadMb: number;
  historyLimit: number;
  runDeps: "missing" | "always" | "never";
  wsPingSeconds: number;
  wsAutoReconnect: boolean;
  wsLogLimit: number;
  proxyEnabled: boolean;
  proxyMode: "manual" | "system" | "pac";
  proxyUrl: string;
  pacUrl: string;
  clientCerts: ClientCertEntry[];
  noProxy: string;
  caCertPath: string;
}

export const USER_AGENT = "Halvero/1.0.1";

// Key order here is the order in which the record is written.
export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  reopenLastFolder: true,
  recentFolders: [],
  restoreTabs: true,
  checkUpdates: true,
  theme: "system",
  density: "compact",
  uiScale: 1,
  codeFont: "Geist Mono",
  codeFontChosen: false,
  codeSize: 12.5,
  wrapResponses: false,
  timeoutMs: 30000,
  followRedirects: true,
  maxRedirects: 10,
  verifyTls: true,
  http2: true,
  userAgent: USER_AGENT,
  prettyLimitMb: 10,
  maxBodyMb: 100,
  maxUploadMb: 50,
  historyLimit: 200,
  runDeps: "missing",
  wsPingSeconds: 0,
  wsAutoReconnect: false,
  wsLogLimit: 50000,
  proxyEnabled: false,
  proxyMode: "manual",
  proxyUrl: "",
  pacUrl: "",
  clientCerts: [],
  noProxy: "localhost, 127.0.0.1",
  caCertPath: "",
});

export const CODE_FONTS: readonly { label: string; family: string }[] = [
  { label: "Geist Mono", family: "'Geist Mono Variable', 'Geist Mono', ui-monospace, monospace" },
  { label: "JetBrains Mono", family: "'JetBrains Mono', ui-monospace, monospace" },
  { label: "SF Mono", family: "'SF Mono', ui-monospace, Menlo, monospace" },
  { label: "Menlo", family: "Menlo, ui-monospace, monospace" },
  { label: "Consolas", family: "Consolas, ui-monospace, monospace" },
  { label: "System monospace", family: "ui-monospace, monospace" },
];

export const UI_SCALES: readonly number[] = [0.8, 0.9, 1, 1.1, 1.25, 1.5];

export interface Section {
  id: string;
  label: string;
  group: string;
}

export const SECTIONS: readonly Section[] = [
  { id: "general", label: "General", group: "App" },
  { id: "appearance", label: "Appearance", group: "App" },
  { id: "editor", label: "Editor", group: "App" },
  { id: "requests", label: "Requests", group: "Requests & network" },
  { id: "proxy", label: "Proxy & certificates", group: "Requests & network" },
  { id: "keyboard", label: "Keyboard", group: "Workspace" },
  { id: "data", label: "Data & folders", group: "Workspace" },
  { id: "cli", label: "Command line", group: "Workspace" },
];

function kindOf(value: unknown): string {
  if (Array.isArray(value)) return "list";
  return value === null ? "null" : typeof value;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return kindOf(value) === "object";
}

// A stored value replaces a default only when it has the default's kind; unknown keys are dropped.
export function withDefaults(stored: unknown): Settings {
  const out: Record<string, unknown> = { ...DEFAULT_SETTINGS };
  if (!isRecord(stored)) return out as unknown as Settings;
  for (const key of Object.keys(DEFAULT_SETTINGS)) {
    if (Object.hasOwn(stored, key) && kindOf(stored[key]) === kindOf(out[key])) out[key] = stored[key];
  }
  const settings = out as unknown as Settings;
  // A stored default User-Agent follows program updates; one the user wrote stays.
  if (/^Halvero\/\d+\.\d+\.\d+$/.test(settings.userAgent)) settings.userAgent = USER_AGENT;
  // Older versions wrote their default font into the record; only a font the user picked stays.
  if (!settings.codeFontChosen && settings.codeFont === "JetBrains Mono") settings.codeFont = "Geist Mono";
  return settings;
}

export function effectiveTheme(setting: ThemeSetting, prefersLight: boolean): Theme {
  if (setting === "light" || setting === "dark") return setting;
  return prefersLight ? "light" : "dark";
}

export function codeLineHeight(size: number): number {
  return Math.max(18, Math.round(size * 1.6));
}

export function codeFontFamily(label: string): string {
  return (CODE_FONTS.find((f) => f.label === label) ?? CODE_FONTS[0]).family;
}

// The code font list the page asks for. Every family in it that the system lacks is a font lookup
// before the first layout (the default list, whose first three families most systems lack, cost
// WebKitGTK about 30 ms of the first frame), so the default that nobody picked is the system's
// monospace; a font the user picked, or one stored by a version without the "chosen" flag, is
// asked for with its whole list. The setting itself stays as it is.
export function appliedCodeFamily(settings: Pick<Settings, "codeFont" | "codeFontChosen">): string {
  if (!settings.codeFontChosen && settings.codeFont === DEFAULT_SETTINGS.codeFont) return "monospace";
  return codeFontFamily(settings.codeFont);
}

// The zoom actually applied: 0 or a missing value is 1, the rest stays within 0.5..2.
export function clampScale(scale: number): number {
  if (!Number.isFinite(scale) || scale === 0) return 1;
  return Math.min(2, Math.max(0.5, scale));
}

const MIB = 1048576;

function textOrNull(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : trimmed;
}

function proxyOf(s: Settings): string | null {
  if (!s.proxyEnabled) return null;
  if (s.proxyMode === "system") return "system";
  if (s.proxyMode === "pac") {
    const pac = textOrNull(s.pacUrl);
    return pac === null ? null : `pac:${pac}`;
  }
  return textOrNull(s.proxyUrl);
}

// A hand-edited file can hold anything in the list: a missing field counts as empty, and only entries
// with a host and a certificate are sent.
function clientCertsOf(entries: unknown[]): ClientCert[] {
  const field = (entry: Record<string, unknown>, name: string) =>
    typeof entry[name] === "string" ? (entry[name] as string) : "";
  const blankToNull = (v: string) => (v === "" ? null : v);
  const certs: ClientCert[] = [];
  for (const entry of entries) {
    if (!isRecord(entry)) continue;
    const host = field(entry, "host").trim();
    const [cert, key, pfx] = [field(entry, "cert"), field(entry, "key"), field(entry, "pfx")];
    if (host !== "" && (cert !== "" || pfx !== "")) certs.push({ host, cert: blankToNull(cert), key: blankToNull(key), pfx: blankToNull(pfx) });
  }
  return certs;
}

export function sendOptions(s: Settings): SendOptions {
  return {
    timeoutMs: Math.max(100, s.timeoutMs),
    followRedirects: s.followRedirects,
    maxRedirects: s.maxRedirects,
    verifyTls: s.verifyTls,
    http2: s.http2,
    maxBodyBytes: Math.max(1, s.maxBodyMb) * MIB,
    maxUploadBytes: Math.max(1, s.maxUploadMb) * MIB,
    userAgent: s.userAgent.trim() || USER_AGENT,
    proxy: proxyOf(s),
    clientCerts: clientCertsOf(s.clientCerts),
    noProxy: s.noProxy.split(/[,\s]+/).filter(Boolean),
    caCertPath: textOrNull(s.caCertPath),
  };
}

export function wsOptions(s: Settings): WsOptions {
  return {
    pingIntervalMs: Math.max(0, Math.round(s.wsPingSeconds * 1000)),
    autoReconnect: s.wsAutoReconnect,
    maxReconnects: 5,
    maxMessageBytes: Math.max(1, s.maxBodyMb) * MIB,
  };
}
