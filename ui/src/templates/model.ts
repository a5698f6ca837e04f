// The request model as the interface and the native side exchange it. Optional fields are the
// ones the native decoder lets a caller leave out.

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
  request: RequestSpec;
  status: number;
  statusText: string;
  headers: KeyValue[];
  contentType: string | null;
  sizeBytes: number;
  totalUs: number;
  bodyText: string | null;
  bodyNote: string | null;
}

export interface TreeNode {
  name: string;
  path: string;
  isDir: boolean;
  method?: string | null;
  refName?: string | null;
  children?: TreeNode[];
}

export type Variables = Record<string, string>;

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
