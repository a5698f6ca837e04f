// What a script run takes and gives back.
import type { KeyValue } from "../common/model";

export type ScriptKind = "pre" | "post";

// The parts of a request spec (written, or resolved by the native side) that a script reads.
export interface SpecLike {
  method: string;
  url: string;
  body?: string | null;
  headers?: readonly KeyValue[] | null;
}

export interface ScriptRequest {
  method: string;
  url: string;
  body: string;
  headers: { name: string; value: string }[];
  resolvedUrl?: string;
  resolvedBody?: string;
}

// A `ResponseData`, or the few fields of it that scripts read.
export interface ScriptResponse {
  status: number;
  headers: readonly KeyValue[] | Record<string, string | string[]>;
  bodyText?: string | null;
  contentType?: string | null;
  [field: string]: unknown;
}

export interface ScriptContext {
  vars: Record<string, string>;
  env: Record<string, string>;
  globals: Record<string, string>;
  request: ScriptRequest;
  response?: ScriptResponse | null;
}

export interface ScriptTest {
  name: string;
  passed: boolean;
  error?: string;
  line?: number;
}

export interface ScriptLog {
  level: "log" | "warn" | "error";
  text: string;
}

export interface ScriptError {
  message: string;
  line?: number;
}

export interface ScriptResult {
  kind: ScriptKind;
  tests: ScriptTest[];
  logs: ScriptLog[];
  globals: Record<string, string>;
  requestVars: Record<string, string>;
  error: ScriptError | null;
  ms: number;
}
