// The script sandbox: pre-request and response scripts in a locked-down worker, with the helper object.
export { runScript, SCRIPT_TIME_LIMIT_MS } from "./run";
export { scriptCode, scriptFilePath, scriptRequest, type ScriptCode, type ScriptFiles } from "./request";
export type * from "./types";
