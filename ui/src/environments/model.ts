// The pure half of the environments editor: looking values up through Globals, the rows and where an edit
// is written, the missing-value warnings, the .env parser, the keychain move and the raw-JSON check.
import type { EnvDoc } from "../common/model";
import { ENV_TEXTS } from "./texts";

export const SHARED = "$shared";
export const RUNTIME = "$runtime";

type Vars = Record<string, unknown>;
export type Doc = { names: string[]; public: Record<string, Vars>; private: Record<string, Vars> };

export const VAR_NAME = /^[A-Za-z_][A-Za-z0-9_.-]*$/;
const SECRET_NAME = /token|secret|password|passwd|api[-_]?key|private|credential|auth/i;

export function looksSecret(name: string): boolean {
  return SECRET_NAME.test(name);
}

export function asDoc(doc: EnvDoc): Doc {
  return doc as unknown as Doc;
}

// Values are usually text; anything else shows as compact JSON.
export function shown(value: unknown): string {
  return typeof value === "string" ? value : JSON.stringify(value);
}

export interface Found {
  value: unknown;
  private: boolean;
  inherited: boolean;
}

function has(map: Vars | undefined, name: string): boolean {
  return map !== undefined && Object.prototype.hasOwnProperty.call(map, name);
}

export function lookupVar(doc: Doc, env: string, name: string): Found | null {
  if (has(doc.private[env], name)) return { value: doc.private[env][name], private: true, inherited: false };
  if (has(doc.public[env], name)) return { value: doc.public[env][name], private: false, inherited: false };
  if (env !== SHARED) {
    const shared = lookupVar(doc, SHARED, name);
    if (shared) return { ...shared, inherited: true };
  }
  return null;
}

// Nothing to send: no value at all, or an empty one.
function resolvesToNothing(doc: Doc, env: string, name: string): boolean {
  const found = lookupVar(doc, env, name);
  return found === null || shown(found.value) === "";
}

export function columnsFor(doc: Doc, selected: string): string[] {
  return selected === SHARED ? [SHARED] : doc.names;
}

// Every name, Globals first, the public file before the private one, in first-seen order.
export function rowNames(doc: Doc, selected: string): string[] {
  const scopes = selected === SHARED ? [SHARED] : [SHARED, ...doc.names];
  const seen = new Set<string>();
  for (const file of [doc.public, doc.private]) for (const scope of scopes) for (const n of Object.keys(file[scope] ?? {})) seen.add(n);
  return [...seen];
}

export function rowIsPrivate(doc: Doc, columns: readonly string[], name: string): boolean {
  return columns.some((env) => {
    const f = lookupVar(doc, env, name);
    return f !== null && f.private && !f.inherited;
  });
}

export type Source = "private" | "global" | "public";

export function rowSource(doc: Doc, columns: readonly string[], name: string): Source {
  if (rowIsPrivate(doc, columns, name)) return "private";
  const own = doc.names.some((env) => has(doc.public[env], name) || has(doc.private[env], name));
  if (!own && (has(doc.public[SHARED], name) || has(doc.private[SHARED], name))) return "global";
  return "public";
}

function clone(doc: Doc): Doc {
  return JSON.parse(JSON.stringify(doc)) as Doc;
}

function setIn(doc: Doc, file: "public" | "private", env: string, name: string, value: unknown): void {
  doc[file][env] = { ...(doc[file][env] ?? {}), [name]: value };
}

// Writes a value where it belongs: beside the environment's own value, in the public file when it was
// inherited from Globals, else in the file the row's other values live in.
export function setValue(doc: Doc, columns: readonly string[], env: string, name: string, value: string): Doc {
  const next = clone(doc);
  const found = lookupVar(doc, env, name);
  if (found && !found.inherited) setIn(next, found.private ? "private" : "public", env, name, value);
  else if (found) setIn(next, "public", env, name, value);
  else setIn(next, rowIsPrivate(doc, columns, name) ? "private" : "public", env, name, value);
  return next;
}

export function removeValue(doc: Doc, env: string, name: string): Doc {
  if (!has(doc.public[env], name) && !has(doc.private[env], name)) return doc;
  const next = clone(doc);
  for (const file of [next.public, next.private]) if (file[env]) delete file[env][name];
  return next;
}

// Moves every value of the name, in Globals and every environment, into one file.
export function moveToFile(doc: Doc, name: string, toPrivate: boolean): Doc {
  const next = clone(doc);
  const [from, to] = toPrivate ? [next.public, next.private] : [next.private, next.public];
  for (const env of [SHARED, ...doc.names]) {
    if (!has(from[env], name)) continue;
    to[env] = { ...(to[env] ?? {}), [name]: from[env][name] };
    delete from[env][name];
  }
  return next;
}

function renameKey(map: Vars, from: string, to: string): Vars {
  return Object.fromEntries(Object.entries(map).map(([k, v]) => [k === from ? to : k, v]));
}

export function renameVariable(doc: Doc, from: string, to: string): Doc {
  const next = clone(doc);
  for (const file of [next.public, next.private]) for (const env of Object.keys(file)) file[env] = renameKey(file[env], from, to);
  return next;
}

export function deleteVariable(doc: Doc, name: string): Doc {
  const next = clone(doc);
  for (const file of [next.public, next.private]) for (const env of Object.keys(file)) delete file[env][name];
  return next;
}

// A free name for a copy: "<env>-copy", then "<env>-copy-2", "-3", …
export function copyName(names: readonly string[], env: string): string {
  const taken = new Set(names);
  if (!taken.has(`${env}-copy`)) return `${env}-copy`;
  let k = 2;
  while (taken.has(`${env}-copy-${k}`)) k += 1;
  return `${env}-copy-${k}`;
}

export function duplicateEnv(doc: Doc, env: string): { doc: Doc; name: string } {
  const name = copyName(doc.names, env);
  const next = clone(doc);
  const at = next.names.indexOf(env);
  next.names.splice(at + 1, 0, name);
  next.public[name] = { ...(doc.public[env] ?? {}) };
  if (doc.private[env] && Object.keys(doc.private[env]).length > 0) next.private[name] = { ...doc.private[env] };
  return { doc: next, name };
}

export function addEnv(doc: Doc, name: string, template: string | null): Doc {
  const next = clone(doc);
  next.names.push(name);
  const blank = (map: Vars | undefined) => Object.fromEntries(Object.keys(map ?? {}).map((k) => [k, ""]));
  next.public[name] = template ? blank(doc.public[template]) : {};
  if (template && Object.keys(doc.private[template] ?? {}).length > 0) next.private[name] = blank(doc.private[template]);
  return next;
}

export function renameEnv(doc: Doc, from: string, to: string): Doc {
  const next = clone(doc);
  next.names = next.names.map((n) => (n === from ? to : n));
  for (const file of [next.public, next.private]) {
    if (!(from in file)) continue;
    file[to] = file[from];
    delete file[from];
  }
  return next;
}

export function deleteEnv(doc: Doc, env: string): Doc {
  const next = clone(doc);
  next.names = next.names.filter((n) => n !== env);
  delete next.public[env];
  delete next.private[env];
  return next;
}

export function moveEnv(doc: Doc, env: string, step: 1 | -1): Doc {
  const at = doc.names.indexOf(env);
  const to = at + step;
  if (at < 0 || to < 0 || to >= doc.names.length) return doc;
  const next = clone(doc);
  [next.names[at], next.names[to]] = [next.names[to], next.names[at]];
  return next;
}

export function envNameProblem(doc: Doc, name: string, except: string | null = null): string | null {
  if (/["\\]/.test(name)) return ENV_TEXTS.envBadChars;
  if (name !== except && (name === SHARED || doc.names.includes(name))) return ENV_TEXTS.envExists;
  return null;
}

// Usage of template names by the workspace's requests: name → the paths that use it.
export type Usage = Map<string, string[]>;

const TEMPLATE = /\{\{\s*([A-Za-z_][A-Za-z0-9_.-]*)\s*\}\}/g;

export function templateNames(text: string): string[] {
  return [...text.matchAll(TEMPLATE)].map((m) => m[1]);
}

export interface MissingWarning {
  name: string;
  envs: string[];
  paths: string[];
  text: string;
}

function commonFolder(paths: readonly string[]): string | null {
  const folders = new Set(paths.map((p) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "")));
  if (folders.size !== 1) return null;
  const [only] = folders;
  return only === "" ? null : only;
}

// Names the requests use that some environments leave without a value (not even from Globals).
export function missingWarnings(doc: Doc, usage: Usage, selected: string, limit = 3): MissingWarning[] {
  if (selected === SHARED) return [];
  const out: MissingWarning[] = [];
  for (const [name, paths] of usage) {
    if (paths.length === 0) continue;
    const envs = doc.names.filter((env) => resolvesToNothing(doc, env, name));
    if (envs.length === 0) continue;
    out.push({ name, envs, paths, text: ENV_TEXTS.missingLine(name, envs, paths.length, commonFolder(paths)) });
    if (out.length === limit) break;
  }
  return out;
}

// KEY=value lines of a .env file.
export function parseDotEnv(text: string): [string, string][] {
  const pairs: [string, string][] = [];
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === "" || line.startsWith("#")) continue;
    const m = /^(?:export\s+)?([A-Za-z_][A-Za-z0-9_.-]*)\s*=(.*)$/.exec(line);
    if (!m) continue;
    let value = m[2].trim();
    const quote = value[0];
    if (value.length >= 2 && (quote === '"' || quote === "'") && value.endsWith(quote)) {
      value = value.slice(1, -1);
      if (quote === '"') value = value.replace(/\\(n|")/g, (_, c: string) => (c === "n" ? "\n" : '"'));
    } else {
      value = value.replace(/\s+#.*$/, "");
    }
    pairs.push([m[1], value]);
  }
  return pairs;
}

// Writes imported pairs into one scope: private when the name looks secret or the value it replaces is.
export function importPairs(doc: Doc, env: string, pairs: readonly [string, string][]): Doc {
  const next = clone(doc);
  for (const [name, value] of pairs) {
    const found = lookupVar(doc, env, name);
    const toPrivate = looksSecret(name) || (found?.private ?? false);
    const other = toPrivate ? next.public : next.private;
    if (other[env]) delete other[env][name];
    setIn(next, toPrivate ? "private" : "public", env, name, value);
  }
  return next;
}

export interface KeychainMove {
  env: string;
  secretName: string;
  value: string;
}

// Plain values of the name that can go to the keychain, Globals first; references are left alone.
export function keychainMoves(doc: Doc, name: string, folder: string): KeychainMove[] {
  const moves: KeychainMove[] = [];
  for (const env of [SHARED, ...doc.names]) {
    const found = lookupVar(doc, env, name);
    if (!found || found.inherited) continue;
    const value = shown(found.value);
    if (value === "" || value.startsWith("secret://")) continue;
    moves.push({ env, secretName: `${folder || "halvero"}/${env}/${name}`, value });
  }
  return moves;
}

export function applyKeychainMoves(doc: Doc, name: string, moves: readonly KeychainMove[]): Doc {
  const next = clone(doc);
  for (const m of moves) {
    if (next.public[m.env]) delete next.public[m.env][name];
    setIn(next, "private", m.env, name, `secret://keychain/${m.secretName}`);
  }
  return next;
}

// The raw texts of the two files, Globals first.
export function rawTexts(doc: Doc): { pub: string; priv: string } {
  const pub: Record<string, Vars> = {};
  const priv: Record<string, Vars> = {};
  if (Object.keys(doc.public[SHARED] ?? {}).length > 0) pub[SHARED] = doc.public[SHARED];
  if (Object.keys(doc.private[SHARED] ?? {}).length > 0) priv[SHARED] = doc.private[SHARED];
  for (const env of doc.names) {
    pub[env] = doc.public[env] ?? {};
    if (Object.keys(doc.private[env] ?? {}).length > 0) priv[env] = doc.private[env];
  }
  return { pub: JSON.stringify(pub, null, 2), priv: JSON.stringify(priv, null, 2) };
}

export type RawCheck = { ok: true; value: Record<string, Vars> } | { ok: false; error: string };

export function checkRaw(text: string): RawCheck {
  if (text.trim() === "") return { ok: true, value: {} };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    return { ok: false, error: String(error instanceof Error ? error.message : error).replace(/^SyntaxError: /, "") };
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return { ok: false, error: ENV_TEXTS.notObject };
  for (const [env, vars] of Object.entries(value)) {
    if (vars === null || typeof vars !== "object" || Array.isArray(vars)) return { ok: false, error: ENV_TEXTS.memberNotObject(env) };
  }
  return { ok: true, value: value as Record<string, Vars> };
}

export function docFromRaw(pub: Record<string, Vars>, priv: Record<string, Vars>): Doc {
  const names: string[] = [];
  for (const env of [...Object.keys(pub), ...Object.keys(priv)]) if (env !== SHARED && !names.includes(env)) names.push(env);
  return { names, public: pub, private: priv };
}

// Masked form of a private value: one dot per character, between 8 and 16.
export function masked(value: string): string {
  return "•".repeat(Math.min(16, Math.max(8, value.length)));
}
