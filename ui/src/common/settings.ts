// The interface's settings record and how a stored copy (local storage or settings.json) is completed.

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
  if (!settings.codeFontChosen && settings.codeFont === "JetBrains Mono") settings.codeFont = "Geist Mono";
  return settings;
}

export function effectiveTheme(setting: ThemeSetting, prefersLight: boolean): Theme {
  if (setting === "light" || setting === "dark") return setting;
  return prefersLight ? "light" : "dark";
}
