// Turning a request into what its scripts see, and a script field into code.
import { isEnabled } from "../common/model";
import { texts } from "./texts";
import type { ScriptRequest, SpecLike } from "./types";

function enabledHeaders(spec: SpecLike): { name: string; value: string }[] {
  return (spec.headers ?? []).filter(isEnabled).map((h) => ({ name: h.name, value: h.value }));
}

// `spec` is the request as written; `resolved` the request the native side sent, once there is one.
export function scriptRequest(spec: SpecLike, resolved?: SpecLike | null): ScriptRequest {
  const request: ScriptRequest = {
    method: spec.method,
    url: spec.url,
    body: spec.body ?? "",
    headers: enabledHeaders(resolved ?? spec),
  };
  if (resolved) {
    request.resolvedUrl = resolved.url;
    if (typeof resolved.body === "string") request.resolvedBody = resolved.body;
  }
  return request;
}

// How the caller reaches script files: only the desktop app with an open folder can read them.
export interface ScriptFiles {
  inDesktop: boolean;
  root: string | null;
  readTextFile(path: string): Promise<string>;
}

export type ScriptCode = { code: string } | { error: string };

const SCRIPT_FILE = /^(?:\.\.?\/|\/)\S*\.js$/;

export function scriptFilePath(text: string): string | null {
  const trimmed = text.trim();
  return SCRIPT_FILE.test(trimmed) ? trimmed : null;
}

function folderOf(requestPath: string | null): string {
  if (!requestPath) return "";
  const cut = requestPath.lastIndexOf("/");
  return cut < 0 ? "" : requestPath.slice(0, cut);
}

// `requestPath` is the request file's path inside the workspace, or null for a scratch request.
export async function scriptCode(text: string, requestPath: string | null, files: ScriptFiles): Promise<ScriptCode> {
  const file = scriptFilePath(text);
  if (file === null) return { code: text };
  if (!files.inDesktop || !files.root) return { error: texts.fileOnlyInDesktop(file) };
  const path = file.startsWith("/") ? file : [files.root, folderOf(requestPath), file].filter((p) => p !== "").join("/");
  try {
    return { code: await files.readTextFile(path) };
  } catch (error) {
    return { error: typeof error === "string" ? error : error instanceof Error ? error.message : String(error) };
  }
}
