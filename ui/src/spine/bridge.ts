// The one way the interface reaches the native side. Inside the desktop shell every call goes through the
// injected window.__HALVERO__ (which owns the key and the ordering of channel messages); this module adds
// one typed operation per command and the answers the page gives when it runs in a plain browser.
import { USER_AGENT } from "../settings/settings";
import { readStored, readStoredText, STORAGE_KEYS, writeStoredText } from "./storage";
import type {
  BodyFile,
  CliStatus,
  ConflictPolicy,
  EffectiveRequest,
  EnvDoc,
  ExportSummary,
  FolderSettings,
  GitResult,
  GitStatus,
  GrpcDescription,
  GrpcSchema,
  ImportFile,
  ImportPlan,
  ImportResult,
  LoadedSettings,
  MockRoute,
  PhaseTiming,
  RequestSpec,
  RunSnapshot,
  SendAnswer,
  SendOptions,
  SyncReport,
  TokenStatus,
  Variables,
  Workspace,
  WsOptions,
} from "../common/model";
import { BRIDGE_TEXTS, desktopOnlyText } from "./texts";
import { nextTask } from "./next-task";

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

// The page runs as the browser demo whenever the shell's injected bridge is absent.
export function inDesktop(): boolean {
  return shell() !== undefined;
}

// Resolves with the command's JSON result; rejects with the command's error value (usually its text).
export function invokeCommand<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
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

// The browser demo answers the operations marked "demo" below once it is installed; until then they say
// that they need the desktop app.
export type DemoHandler = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
let demo: DemoHandler | null = null;

export function installBrowserDemo(handler: DemoHandler | null): void {
  demo = handler;
}

function viaShellOrDemo<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (inDesktop()) return invokeCommand<T>(cmd, args);
  return demo ? (demo(cmd, args) as Promise<T>) : Promise.reject(desktopOnlyText(cmd));
}

function viaShellOr<T>(cmd: string, args: Record<string, unknown>, outside: () => T | Promise<T>): Promise<T> {
  if (inDesktop()) return invokeCommand<T>(cmd, args);
  try {
    return Promise.resolve(outside());
  } catch (error) {
    return Promise.reject(error);
  }
}

export const FALLBACK_SEND_OPTIONS: Readonly<SendOptions> = Object.freeze({
  timeoutMs: 30000,
  followRedirects: true,
  maxRedirects: 10,
  verifyTls: true,
  http2: true,
  maxBodyBytes: 104857600,
  userAgent: USER_AGENT,
  proxy: null,
  noProxy: [],
  caCertPath: null,
  maxUploadBytes: 52428800,
});

// A named point on the page's timeline (the latest of each name is kept), for the benchmarks that time
// a send from the key press to the painted answer.
export function timingMark(name: string): void {
  if (typeof performance === "undefined" || typeof performance.mark !== "function") return;
  performance.clearMarks(name);
  performance.mark(name);
}

// A large response body does not travel inside send_request's answer: the shell keeps it and the
// answer names where to fetch it, once (bodyText null, bodyUrl set). Fetched here, as a stream of the
// program's own scheme, so the page never parses the body as part of one huge JSON text; the
// caller sees the usual answer with its bodyText.
const BODY_UNREADABLE = "The response body could not be read from the desktop app";

// Read as the chunks arrive: each chunk is decoded on its own, chunks are joined into flat pieces of
// about PIECE_CHARS, and the pieces are concatenated, which makes a string of pieces without copying
// them. So no single task on the page's thread decodes or copies the whole body; slicing such a
// string (as the response view does) stays cheap, where reading it whole (indexOf, startsWith) makes
// it flat first.
export const PIECE_CHARS = 2 * 1_048_576;

// A read of chunks the stream already holds settles as a microtask, so a body that arrived faster than it
// was read was all read in one task, and the page drew no frame meanwhile; after READ_TURN_MS of reading
// the loop lets a task (and a frame that is due) go first.
const READ_TURN_MS = 8;

export async function readBodyText(body: ReadableStream<Uint8Array>, yieldTurn: () => Promise<void> = nextTask): Promise<string> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let text = "";
  let chunks: string[] = [];
  let held = 0;
  let turn = performance.now();
  for (let chunk = await reader.read(); !chunk.done; chunk = await reader.read()) {
    if (performance.now() - turn >= READ_TURN_MS) {
      await yieldTurn();
      turn = performance.now();
    }
    const decoded = decoder.decode(chunk.value, { stream: true });
    chunks.push(decoded);
    held += decoded.length;
    if (held >= PIECE_CHARS) {
      // Pieces of exactly PIECE_CHARS: a slice that lies within one piece is cheap, one that crosses
      // two makes the whole string flat first (120 ms for 100 MiB), and the response view slices
      // the body in parts of this size.
      let joined = chunks.join("");
      while (joined.length >= PIECE_CHARS) {
        text += joined.slice(0, PIECE_CHARS);
        joined = joined.slice(PIECE_CHARS);
      }
      chunks = [joined];
      held = joined.length;
    }
  }
  chunks.push(decoder.decode());
  return text + chunks.join("");
}

export async function withShelvedBody(answer: SendAnswer, load: typeof fetch = fetch): Promise<SendAnswer> {
  const { bodyUrl, ...response } = answer.response as SendAnswer["response"] & { bodyUrl?: unknown };
  if (typeof bodyUrl !== "string") return answer;
  let text: string;
  try {
    const fetched = await load(bodyUrl);
    if (!fetched.ok) throw new Error(`${fetched.status}`);
    text = fetched.body ? await readBodyText(fetched.body) : await fetched.text();
  } catch (error) {
    throw new Error(`${BODY_UNREADABLE}: ${error instanceof Error ? error.message : String(error)}`);
  }
  return { ...answer, response: { ...response, bodyText: text } };
}

function withFallback(options: Partial<SendOptions>): SendOptions {
  return { ...FALLBACK_SEND_OPTIONS, ...options };
}

// The settings' send options, for the one operation that fills them in itself (oauthToken). The settings
// module binds this when it is evaluated; the bridge must not import the store.
let settingsSendOptions: () => Partial<SendOptions> = () => ({});
export function bindSettingsSendOptions(source: () => Partial<SendOptions>): void {
  settingsSendOptions = source;
}

const browserSecrets = new Map<string, string>();

function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

// Each line of a body made of "<" and a file path (a "{%" script is not a path).
export function bodyFileLines(body: string): BodyFile[] {
  const files: BodyFile[] = [];
  for (const line of body.split(/\r?\n/)) {
    const match = /^<[ \t]*(\S.*?)[ \t]*$/.exec(line);
    if (match && !match[1].startsWith("{%")) files.push({ path: match[1], size: null });
  }
  return files;
}

interface DialogFilter {
  name: string;
  extensions: string[];
}

function openDialog(options: {
  title: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}): Promise<string | string[] | null> {
  return invokeCommand<string | string[] | null>("plugin:dialog|open", {
    options: { directory: false, multiple: false, ...options },
  });
}

function asList(picked: string | string[] | null): string[] {
  if (picked === null) return [];
  return Array.isArray(picked) ? picked : [picked];
}

async function readPicked(paths: string[]): Promise<ImportFile[]> {
  const files: ImportFile[] = [];
  for (const path of paths) files.push({ name: lastSegment(path), text: await invokeCommand<string>("read_text_file", { path }) });
  return files;
}

const IMPORT_FILTER: DialogFilter = {
  name: "Collections, API descriptions, HAR and WSDL",
  extensions: ["json", "yaml", "yml", "bru", "har", "wsdl", "xml"],
};

export const commandBridge = {
  send(
    id: string,
    spec: RequestSpec,
    variables: Variables,
    options: Partial<SendOptions> | null,
    onProgress: (event: PhaseTiming) => void,
    runs: Record<string, RunSnapshot> = {},
    baseDir: string | null = null,
  ): Promise<SendAnswer> {
    const channel = new Channel<PhaseTiming>(onProgress);
    timingMark("halvero:send");
    const answer = viaShellOrDemo<SendAnswer>("send_request", {
      id,
      spec,
      variables,
      runs,
      baseDir,
      options: options ? withFallback(options) : null,
      onProgress: channel,
    }).then((sent) => {
      timingMark("halvero:reply");
      return withShelvedBody(sent);
    });
    return answer.finally(() => timingMark("halvero:answer"));
  },
  wsConnect(
    id: string,
    spec: RequestSpec,
    variables: Variables,
    options: Partial<SendOptions>,
    wsOptions: WsOptions,
    onEvent: (event: unknown) => void,
    runs: Record<string, RunSnapshot> = {},
  ): Promise<RequestSpec> {
    const channel = new Channel(onEvent);
    return viaShellOrDemo("ws_connect", { id, spec, variables, runs, options: withFallback(options), wsOptions, onEvent: channel });
  },
  wsSend(id: string, text: string, binary: boolean, variables: Variables): Promise<string> {
    return viaShellOrDemo("ws_send", { id, text, binary, variables });
  },
  wsClose(id: string, code = 1000, reason = ""): Promise<null> {
    return viaShellOrDemo("ws_close", { id, code, reason });
  },
  sseConnect(
    id: string,
    spec: RequestSpec,
    variables: Variables,
    options: Partial<SendOptions>,
    onEvent: (event: unknown) => void,
    runs: Record<string, RunSnapshot> = {},
  ): Promise<RequestSpec> {
    const channel = new Channel(onEvent);
    return viaShellOrDemo("sse_connect", { id, spec, variables, runs, options: withFallback(options), onEvent: channel });
  },
  sseClose(id: string): Promise<null> {
    return viaShellOrDemo("sse_close", { id });
  },
  grpcDescribe(
    spec: RequestSpec,
    variables: Variables,
    options: Partial<SendOptions>,
    runs: Record<string, RunSnapshot> = {},
    baseDir: string | null = null,
  ): Promise<GrpcDescription> {
    return viaShellOrDemo("grpc_describe", { spec, variables, runs, baseDir, options: withFallback(options) });
  },
  grpcSchema(descriptors: string): Promise<GrpcSchema> {
    return viaShellOrDemo("grpc_schema", { descriptors });
  },
  grpcExample(descriptors: string, message: string): Promise<string> {
    return viaShellOrDemo("grpc_example", { descriptors, message });
  },
  grpcCall(
    id: string,
    spec: RequestSpec,
    variables: Variables,
    options: Partial<SendOptions>,
    descriptors: string,
    onEvent: (event: unknown) => void,
    runs: Record<string, RunSnapshot> = {},
  ): Promise<RequestSpec> {
    const channel = new Channel(onEvent);
    return viaShellOrDemo("grpc_call", {
      id,
      spec,
      variables,
      runs,
      options: withFallback(options),
      descriptors,
      onEvent: channel,
    });
  },
  grpcSend(id: string, text: string, variables: Variables): Promise<null> {
    return viaShellOrDemo("grpc_send", { id, text, variables });
  },
  grpcEnd(id: string): Promise<null> {
    return viaShellOrDemo("grpc_end", { id });
  },
  grpcCancel(id: string): Promise<null> {
    return viaShellOrDemo("grpc_cancel", { id });
  },
  // A scratch request (no file) has no folders to inherit from: it is its own effective request.
  effective(root: string | null, rel: string | null, spec: RequestSpec): Promise<EffectiveRequest> {
    if (!root || !rel) return Promise.resolve({ spec, vars: {} });
    return viaShellOrDemo("effective_request", { root, rel, spec });
  },
  readFolder(root: string, dir: string): Promise<FolderSettings> {
    return viaShellOrDemo("read_folder", { root, dir });
  },
  writeFolder(root: string, dir: string, settings: FolderSettings): Promise<null> {
    return viaShellOrDemo("write_folder", { root, dir, settings });
  },
  oauthStatus(spec: RequestSpec, variables: Variables): Promise<TokenStatus> {
    return viaShellOr("oauth_status", { spec, variables }, () => ({
      hasToken: false,
      expiresAt: null,
      scope: null,
      hasRefresh: false,
    }));
  },
  oauthToken(spec: RequestSpec, variables: Variables, forget: boolean): Promise<TokenStatus> {
    return invokeCommand("oauth_token", { spec, variables, options: withFallback(settingsSendOptions()), forget });
  },
  secretSet(name: string, value: string): Promise<null> {
    return viaShellOr("secret_set", { name, value }, () => (browserSecrets.set(name, value), null));
  },
  secretDelete(name: string): Promise<null> {
    return viaShellOr("secret_delete", { name }, () => (browserSecrets.delete(name), null));
  },
  secretExists(name: string): Promise<boolean> {
    return viaShellOr("secret_exists", { name }, () => browserSecrets.has(name));
  },
  certPassphraseSet(host: string, passphrase: string): Promise<null> {
    return viaShellOr("cert_passphrase_set", { host, passphrase }, () => null);
  },
  cliStatus(): Promise<CliStatus> {
    return viaShellOr("cli_status", {}, () => ({
      bundled: null,
      link: "/usr/local/bin/halvero",
      linkTarget: null,
      installed: false,
    }));
  },
  cliInstall(): Promise<string> {
    return viaShellOr("cli_install", {}, () => Promise.reject(BRIDGE_TEXTS.cliDesktopOnly));
  },
  cancel(id: string): Promise<boolean> {
    return viaShellOrDemo("cancel_request", { id });
  },
  openWorkspace(root: string): Promise<Workspace> {
    return viaShellOrDemo("open_workspace", { root });
  },
  createWorkspace(parent: string, name: string): Promise<string> {
    return viaShellOrDemo("create_workspace", { parent, name });
  },
  pathsExist(paths: string[]): Promise<boolean[]> {
    return viaShellOr("paths_exist", { paths }, () => paths.map((p) => p.startsWith("~/work/")));
  },
  homeDir(): Promise<string> {
    return viaShellOr("plugin:path|resolve_directory", { directory: "home" }, () => "~/work");
  },
  bodyFiles(baseDir: string, body: string, contentType: string | null): Promise<BodyFile[]> {
    return viaShellOr("body_files", { baseDir, body, contentType }, () => bodyFileLines(body));
  },
  schemaCacheRead(root: string, key: string): Promise<string | null> {
    return viaShellOr("schema_cache_read", { root, key }, () => {
      const text = readStoredText(STORAGE_KEYS.schema(key), "");
      return text === "" ? null : text;
    });
  },
  schemaCacheWrite(root: string, key: string, text: string): Promise<null> {
    return viaShellOr("schema_cache_write", { root, key, text }, () => (writeStoredText(STORAGE_KEYS.schema(key), text), null));
  },
  importPreview(files: ImportFile[]): Promise<ImportPlan> {
    return viaShellOrDemo("import_preview", { files });
  },
  importApply(root: string, target: string, plan: ImportPlan, conflict: ConflictPolicy | null): Promise<ImportResult> {
    return viaShellOrDemo("import_apply", { root, target, plan, conflict });
  },
  async pickImportFiles(): Promise<ImportFile[] | null> {
    if (!inDesktop()) return null;
    const paths = asList(await openDialog({ multiple: true, title: BRIDGE_TEXTS.importTitle, filters: [IMPORT_FILTER] }));
    return paths.length === 0 ? null : readPicked(paths);
  },
  async pickBrunoFolder(): Promise<ImportFile[] | null> {
    if (!inDesktop()) return null;
    const [path] = asList(await openDialog({ directory: true, title: BRIDGE_TEXTS.brunoTitle }));
    return path ? invokeCommand<ImportFile[]>("import_read_bruno", { path }) : null;
  },
  async pickFolder(): Promise<string | null> {
    if (!inDesktop()) {
      if (demo) return "~/work/payments-api";
      throw BRIDGE_TEXTS.openFolderDesktopOnly;
    }
    const [path] = asList(await openDialog({ directory: true, title: BRIDGE_TEXTS.openFolderTitle }));
    return path ?? null;
  },
  async pickFile(title: string, extensions: string[] = []): Promise<string | null> {
    if (!inDesktop()) return null;
    const filters = extensions.length > 0 ? [{ name: title, extensions }] : undefined;
    const [path] = asList(await openDialog({ title, filters }));
    return path ?? null;
  },
  async pickTextFile(title: string, extensions: string[] = []): Promise<ImportFile | null> {
    const path = await commandBridge.pickFile(title, extensions);
    if (!path) return null;
    return { name: lastSegment(path), text: await commandBridge.readTextFile(path) };
  },
  pickSavePath(defaultPath: string): Promise<string | null> {
    return viaShellOr("plugin:dialog|save", { options: { defaultPath } }, () => null);
  },
  readTextFile(path: string): Promise<string> {
    return viaShellOr("read_text_file", { path }, () => "");
  },
  exportCollection(root: string, dir: string, format: string, path: string, env: string | null): Promise<ExportSummary> {
    return invokeCommand("export_collection", { root, dir, format, path, env });
  },
  gitStatus: (root: string) => viaShellOrDemo<GitStatus>("git_status", { root }),
  gitDiff: (root: string, path: string, staged: boolean) => viaShellOrDemo<string>("git_diff", { root, path, staged }),
  gitCommit: (root: string, paths: string[], message: string) =>
    viaShellOrDemo<GitResult>("git_commit", { root, paths, message }),
  gitPull: (root: string) => viaShellOrDemo<GitResult>("git_pull", { root }),
  gitPush: (root: string) => viaShellOrDemo<GitResult>("git_push", { root }),
  gitSwitch: (root: string, branch: string, create: boolean) =>
    viaShellOrDemo<GitResult>("git_switch", { root, branch, create }),
  gitRemoteAdd: (root: string, name: string, url: string) => viaShellOrDemo<GitResult>("git_remote_add", { root, name, url }),
  gitRemoteSetUrl: (root: string, name: string, url: string) =>
    viaShellOrDemo<GitResult>("git_remote_set_url", { root, name, url }),
  gitRemoteRemove: (root: string, name: string) => viaShellOrDemo<GitResult>("git_remote_remove", { root, name }),
  gitSaveToken: (root: string, host: string, username: string, token: string) =>
    viaShellOr<null>("git_save_token", { root, host, username, token }, () => null),
  gitInit: (root: string) => viaShellOrDemo<GitResult>("git_init", { root }),
  gitLog: (root: string) => viaShellOrDemo<unknown[]>("git_log", { root }),
  openapiSync(root: string, dir: string, text: string, env: string | null): Promise<SyncReport> {
    return invokeCommand("openapi_sync", { root, dir, text, env });
  },
  mockRoutesFromOpenApi(text: string): Promise<MockRoute[]> {
    return invokeCommand("mock_routes_openapi", { text });
  },
  mockStart(routes: MockRoute[], port: number, onHit: (hit: unknown) => void): Promise<number> {
    const channel = new Channel(onHit);
    return invokeCommand("mock_start", { routes, port, onHit: channel });
  },
  mockStop(): Promise<null> {
    return viaShellOr("mock_stop", {}, () => null);
  },
  initialFolder(): Promise<string | null> {
    return viaShellOr("initial_folder", {}, () => null);
  },
  readRequest: (root: string, rel: string) => viaShellOrDemo<RequestSpec>("read_request", { root, rel }),
  saveRequest: (root: string, rel: string, spec: RequestSpec) => viaShellOrDemo<null>("save_request", { root, rel, spec }),
  createRequest: (root: string, dir: string, spec: RequestSpec) =>
    viaShellOrDemo<string>("create_request", { root, dir, spec }),
  createFolder: (root: string, rel: string) => viaShellOrDemo<null>("create_folder", { root, rel }),
  renamePath: (root: string, from: string, to: string) => viaShellOrDemo<null>("rename_path", { root, from, to }),
  duplicateRequest: (root: string, rel: string) => viaShellOrDemo<string>("duplicate_request", { root, rel }),
  trashPath: (root: string, rel: string) => viaShellOrDemo<null>("trash_path", { root, rel }),
  setEnvVar: (root: string, env: string, name: string, value: string, isPrivate: boolean) =>
    viaShellOrDemo<null>("set_env_var", { root, env, name, value, private: isPrivate }),
  readEnvDoc: (root: string) => viaShellOrDemo<EnvDoc>("read_env_doc", { root }),
  writeEnvDoc: (root: string, doc: EnvDoc) => viaShellOrDemo<null>("write_env_doc", { root, doc }),
  setOrder: (root: string, dir: string, names: string[]) => viaShellOrDemo<null>("set_order", { root, dir, names }),
  reveal(path: string): Promise<null> {
    return viaShellOr("plugin:opener|reveal_item_in_dir", { path }, () => null);
  },
  loadSettings(): Promise<LoadedSettings> {
    return viaShellOr("load_settings", {}, () => ({
      path: null,
      settings: readStored<unknown>(STORAGE_KEYS.settings, null),
    }));
  },
  saveSettings(settings: unknown): Promise<null> {
    return viaShellOr("save_settings", { settings }, () => null);
  },
  parseCurl: (text: string) => viaShellOrDemo<RequestSpec>("parse_curl", { text }),
  toCurl: (spec: RequestSpec, variables: Variables, runs: Record<string, RunSnapshot> = {}) =>
    viaShellOrDemo<string>("to_curl", { spec, variables, runs }),
  saveBytes(path: string, data: { base64?: string | null; text?: string | null }): Promise<null> {
    return viaShellOr("save_bytes", { path, base64: data.base64 ?? null, text: data.text ?? null }, () => null);
  },
};

// Reports that the interface is interactive; the answer (launch time) is not needed by the page.
export function appReady(uiMs: number): Promise<unknown> {
  return invokeCommand("app_ready", { uiMs });
}

export function jsError(message: string): Promise<unknown> {
  return invokeCommand("js_error", { message });
}

export function copyText(text: string): Promise<void> {
  if (inDesktop()) return invokeCommand<null>("plugin:clipboard-manager|write_text", { text }).then(() => undefined);
  return navigator.clipboard.writeText(text);
}

// An empty text when the clipboard holds no text.
export async function readClipboardText(): Promise<string> {
  if (!inDesktop()) return navigator.clipboard.readText();
  try {
    return await invokeCommand<string>("plugin:clipboard-manager|read_text");
  } catch {
    return "";
  }
}

export const shellWindow = {
  minimize: () => invokeCommand<null>("plugin:window|minimize"),
  toggleMaximize: () => invokeCommand<null>("plugin:window|toggle_maximize"),
  close: () => invokeCommand<null>("plugin:window|close"),
  destroy: () => invokeCommand<null>("plugin:window|destroy"),
  isMaximized: () => invokeCommand<boolean>("plugin:window|is_maximized"),
  isFullscreen: () => invokeCommand<boolean>("plugin:window|is_fullscreen"),
  setZoom: (value: number) => invokeCommand<null>("plugin:webview|set_webview_zoom", { value }),
};

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

// Listens for a shell event; resolves with the function that stops listening.
export async function listenShellEvent<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<() => Promise<void>> {
  const channel = new Channel<ShellEvent<T>>(handler);
  const eventId = await invokeCommand<number>("plugin:event|listen", { event, handler: channel });
  return async () => {
    channel.onmessage = null;
    await invokeCommand("plugin:event|unlisten", { event, eventId });
  };
}
