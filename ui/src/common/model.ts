// The records that cross the command boundary, as the page sees them (camelCase JSON). Optional
// fields are the ones the native decoder lets a caller leave out; every area of the page, views and
// pure logic alike, takes its records from here.

export interface KeyValue {
  name: string;
  value: string;
  /** Absent means enabled; only `false` turns the entry off. */
  enabled?: boolean;
}

export interface Auth {
  kind: string;
  params: Record<string, string>;
}

export interface Assertion {
  target: string;
  op: string;
  value?: string;
  /** Absent means enabled; only `false` turns the row off. */
  enabled?: boolean;
}

export interface Snippet {
  name: string;
  text: string;
}

export interface RequestSpec {
  name?: string;
  method: string;
  url: string;
  headers?: KeyValue[];
  body?: string | null;
  refName?: string | null;
  refs?: string[];
  forceRefs?: string[];
  preScript?: string | null;
  postScript?: string | null;
  description?: string | null;
  operationName?: string | null;
  snippets?: Snippet[];
  proto?: string | null;
  importPaths?: string[];
  auth?: Auth | null;
  asserts?: Assertion[];
}

export interface FolderSettings {
  headers: KeyValue[];
  auth: Auth | null;
  variables: KeyValue[];
  preScript: string | null;
  postScript: string | null;
  docs: string | null;
}

export interface ClientCert {
  host: string;
  cert: string | null;
  key: string | null;
  pfx: string | null;
}

export interface SendOptions {
  timeoutMs: number;
  followRedirects: boolean;
  maxRedirects: number;
  verifyTls: boolean;
  http2: boolean;
  maxBodyBytes: number;
  userAgent: string;
  maxUploadBytes: number;
  noProxy: string[];
  caCertPath: string | null;
  clientCerts?: ClientCert[];
  proxy: string | null;
}

export interface WsOptions {
  pingIntervalMs: number;
  autoReconnect: boolean;
  maxReconnects: number;
  maxMessageBytes: number;
}

export type Variables = Record<string, string>;

/** An earlier response as references read it (and as `send_request` takes it in `runs`). */
export interface RunSnapshot {
  status: number;
  headers: KeyValue[];
  body: string | null;
  request: RequestSpec;
}

/** A response kept in the page's run store. */
export interface StoredRun {
  id: string;
  root: string;
  path: string | null;
  at: number;
  /** The resolved request that was sent. */
  request: RequestSpec;
  status: number;
  statusText: string;
  headers: KeyValue[];
  contentType: string | null;
  sizeBytes: number;
  totalUs: number | null;
  bodyText: string | null;
  bodyNote: string | null;
}

export interface PhaseTiming {
  phase: "dns" | "connect" | "tls" | "send" | "ttfb" | "download";
  done: boolean;
  durationUs: number | null;
  detail: string | null;
}

export interface Timing {
  dnsUs: number | null;
  connectUs: number | null;
  tlsUs: number | null;
  sendUs: number | null;
  ttfbUs: number | null;
  downloadUs: number | null;
  totalUs: number;
}

export interface ResponseData {
  status: number;
  statusText: string;
  httpVersion: string;
  headers: KeyValue[];
  bodyText: string | null;
  bodyBase64: string | null;
  sizeBytes: number;
  decodedBytes: number;
  truncated: boolean;
  contentType: string | null;
  timing: Timing;
  remoteAddr: string | null;
  tlsVersion: string | null;
  alpn: string | null;
  finalUrl: string;
  redirects: unknown[];
  rawRequest: string;
  rawResponseHead: string;
}

export interface EngineError {
  phase: string;
  code: string;
  message: string;
  host: string | null;
  port: number | null;
  remoteAddr: string | null;
  timing: Partial<Timing> | null;
}

export interface SendAnswer {
  response: ResponseData;
  resolved: RequestSpec;
}

export interface TreeNode {
  name: string;
  path: string;
  isDir: boolean;
  method: string | null;
  refName: string | null;
  children: TreeNode[];
}

export interface Environments {
  names: string[];
  vars: Record<string, Variables>;
  secret?: Record<string, string[]>;
  shared: Variables;
}

export interface Workspace {
  root: string;
  name: string;
  tree: TreeNode[];
  environments: Environments;
  envError: string | null;
}

export interface EnvDoc {
  names: string[];
  public: Record<string, Variables>;
  private: Record<string, Variables>;
}

export interface TokenStatus {
  hasToken: boolean;
  expiresAt: number | null;
  scope: string | null;
  hasRefresh: boolean;
}

export interface CliStatus {
  bundled: string | null;
  link: string;
  linkTarget: string | null;
  installed: boolean;
}

export interface MockRoute {
  name: string;
  method: string;
  path: string;
  status: number;
  headers: KeyValue[];
  body: string;
  delayMs: number;
}

export interface ImportFile {
  name: string;
  text: string;
}

export type ConflictPolicy = "skip" | "overwrite" | "rename";

export interface BodyFile {
  path: string;
  size: number | null;
}

export interface LoadedSettings {
  path: string | null;
  settings: unknown;
}

export interface EffectiveRequest {
  spec: RequestSpec;
  vars: Variables;
}

// Answers whose shape belongs to the feature that reads them.
export type ImportPlan = Record<string, unknown>;
export type ImportResult = Record<string, unknown>;
export type SyncReport = Record<string, unknown>;
export type ExportSummary = Record<string, unknown>;
export type GitStatus = Record<string, unknown>;
export type GitResult = Record<string, unknown>;
export type GrpcSchema = Record<string, unknown>;
export interface GrpcDescription {
  schema: GrpcSchema;
  descriptors: string;
  source: string;
}

export function isEnabled(entry: { enabled?: boolean }): boolean {
  return entry.enabled !== false;
}

/** Header names compare without regard to ASCII letter case, as on the native side. */
export function sameHeaderName(a: string, b: string): boolean {
  return asciiLower(a) === asciiLower(b);
}

export function asciiLower(text: string): string {
  return text.replace(/[A-Z]+/g, (upper) => upper.toLowerCase());
}

// ---- A tab's run and the history it leaves (the send flow writes them; the response views read them).

export type PhaseName = PhaseTiming["phase"];

export interface PhaseState {
  done: boolean;
  us: number | null;
  detail: string | null;
  /** Page clock (ms) when the phase started. */
  at: number;
}

/** The two script results of one send; each is absent when that script did not run. */
export interface ScriptPair {
  pre?: import("../sandbox/types").ScriptResult;
  post?: import("../sandbox/types").ScriptResult;
}

export type RunState =
  | { kind: "idle" }
  | {
      kind: "sending";
      runId: string;
      /** Page clock (ms). */
      startedAt: number;
      phases: Partial<Record<PhaseName, PhaseState>>;
      current: PhaseName | null;
      /** Name of a referenced request being sent first. */
      dep?: string;
    }
  | { kind: "done"; result: SendAnswer; at: number; histId: string; script: ScriptPair }
  | { kind: "error"; error: EngineError; at: number; spec: RequestSpec; script?: ScriptPair };

export interface HistoryEntry {
  id: string;
  at: number;
  /** The request as sent, before folder settings were merged in. */
  spec: RequestSpec;
  path: string | null;
  env: string | null;
  status: number | null;
  error: string | null;
  totalUs: number | null;
  stored: boolean;
}
