// The demo's in-memory workspace: request files, folders, folder settings, order lists and the
// environment files. Everything is lost when the page reloads.
import type { EnvDoc, Environments, FolderSettings, RequestSpec, TreeNode, Variables, Workspace } from "../common/model";
import { SAMPLE_ROOT, sampleEnvDoc, sampleFolderSettings, sampleFolders, sampleRequests } from "./sample";
import { DEMO_TEXTS } from "./texts";

function copy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export interface DemoWorkspace {
  requests: Map<string, RequestSpec>;
  folders: Set<string>;
  folderSettings: Map<string, FolderSettings>;
  order: Map<string, string[]>;
  env: EnvDoc;
}

function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

export function createSample(bench = 0): DemoWorkspace {
  const ws: DemoWorkspace = {
    requests: new Map(sampleRequests()),
    folders: new Set(sampleFolders()),
    folderSettings: new Map(sampleFolderSettings()),
    order: new Map(),
    env: sampleEnvDoc(),
  };
  for (let i = 0; i < bench; i++) {
    const folder = `bench-${pad2(Math.floor(i / 50))}`;
    ws.folders.add(folder);
    ws.requests.set(`${folder}/request-${i}.http`, {
      name: `Request ${i}`,
      method: i % 3 === 0 ? "POST" : "GET",
      url: `{{baseUrl}}/v1/items/${i}`,
      headers: [{ name: "Authorization", value: "Bearer {{token}}" }],
      body: null,
    });
  }
  return ws;
}

export function blankWorkspace(): DemoWorkspace {
  return {
    requests: new Map([
      [
        "get-started.http",
        {
          name: "Get started",
          method: "GET",
          url: "{{baseUrl}}/get?hello=halvero",
          headers: [{ name: "Accept", value: "application/json" }],
          body: null,
          description: "Your first request. Press Cmd/Ctrl+Enter to send it.\nVariables like {{baseUrl}} live in http-client.env.json.",
        },
      ],
    ]),
    folders: new Set(),
    folderSettings: new Map(),
    order: new Map(),
    env: { names: ["local"], public: { local: { baseUrl: "https://echo.example.test" } }, private: {} },
  };
}

function parentOf(path: string): string {
  const at = path.lastIndexOf("/");
  return at < 0 ? "" : path.slice(0, at);
}

function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

function asText(value: unknown): string {
  return typeof value === "string" ? value : JSON.stringify(value);
}

function textMap(map: Record<string, unknown> | undefined): Variables {
  const out: Variables = {};
  for (const [k, v] of Object.entries(map ?? {})) out[k] = asText(v);
  return out;
}

export function mergedEnvironments(doc: EnvDoc): Environments {
  const shared = { ...textMap(doc.public.$shared), ...textMap(doc.private.$shared) };
  const vars: Record<string, Variables> = {};
  const secret: Record<string, string[]> = {};
  for (const name of doc.names) {
    vars[name] = { ...shared, ...textMap(doc.public[name]), ...textMap(doc.private[name]) };
    secret[name] = Object.keys(doc.private[name] ?? {});
  }
  return { names: [...doc.names], vars, secret, shared };
}

// Folders by name first, then files in insertion order; each level then follows its order list.
export function treeOf(ws: DemoWorkspace, dir = ""): TreeNode[] {
  const folders = [...ws.folders].filter((f) => parentOf(f) === dir).sort();
  const files = [...ws.requests.keys()].filter((p) => parentOf(p) === dir);
  const nodes: TreeNode[] = [
    ...folders.map((path) => ({ name: baseName(path), path, isDir: true, method: null, refName: baseName(path), children: treeOf(ws, path) })),
    ...files.map((path) => {
      const spec = ws.requests.get(path)!;
      const name = baseName(path).replace(/\.http$/, "");
      return { name, path, isDir: false, method: spec.method, refName: spec.refName || name, children: [] };
    }),
  ];
  const listed = ws.order.get(dir) ?? [];
  const key = (n: TreeNode) => (n.isDir ? n.name : `${n.name}.http`);
  const first = listed.map((name) => nodes.find((n) => key(n) === name || n.name === name)).filter((n): n is TreeNode => n !== undefined);
  return [...first, ...nodes.filter((n) => !first.includes(n))];
}

export function openWorkspace(ws: DemoWorkspace, root: string): Workspace {
  return { root, name: baseName(root.replace(/\/+$/, "")) || root, tree: treeOf(ws), environments: mergedEnvironments(ws.env), envError: null };
}

export function slug(name: string): string {
  return name.toLowerCase().replace(/[^a-z0-9_-]+/g, "-").replace(/^-+|-+$/g, "") || "new-request";
}

function joinPath(dir: string, name: string): string {
  return dir === "" ? name : `${dir}/${name}`;
}

export function readRequest(ws: DemoWorkspace, rel: string): RequestSpec {
  const spec = ws.requests.get(rel);
  if (!spec) throw DEMO_TEXTS.notFound(rel);
  return copy(spec);
}

export function createRequest(ws: DemoWorkspace, dir: string, spec: RequestSpec): string {
  const base = slug(spec.name ?? "");
  let path = joinPath(dir, `${base}.http`);
  for (let k = 1; ws.requests.has(path); k++) path = joinPath(dir, `${base}-${k}.http`);
  ws.requests.set(path, copy(spec));
  return path;
}

export function duplicateRequest(ws: DemoWorkspace, rel: string): string {
  const spec = readRequest(ws, rel);
  const name = `${spec.name ?? baseName(rel).replace(/\.http$/, "")} copy`;
  return createRequest(ws, parentOf(rel), { ...spec, name });
}

function under(path: string, dir: string): boolean {
  return path === dir || path.startsWith(`${dir}/`);
}

export function renamePath(ws: DemoWorkspace, from: string, to: string): void {
  if (ws.requests.has(to) || ws.folders.has(to)) throw DEMO_TEXTS.exists(to);
  if (ws.requests.has(from)) {
    const spec = ws.requests.get(from)!;
    ws.requests.delete(from);
    ws.requests.set(to, spec);
    return;
  }
  if (!ws.folders.has(from)) throw DEMO_TEXTS.notFound(from);
  const move = (p: string) => to + p.slice(from.length);
  for (const f of [...ws.folders]) if (under(f, from)) (ws.folders.delete(f), ws.folders.add(move(f)));
  for (const [p, spec] of [...ws.requests]) if (under(p, from)) (ws.requests.delete(p), ws.requests.set(move(p), spec));
  for (const [p, s] of [...ws.folderSettings]) if (under(p, from)) (ws.folderSettings.delete(p), ws.folderSettings.set(move(p), s));
  for (const [p, o] of [...ws.order]) if (p !== "" && under(p, from)) (ws.order.delete(p), ws.order.set(move(p), o));
}

export function trashPath(ws: DemoWorkspace, rel: string): void {
  ws.requests.delete(rel);
  for (const f of [...ws.folders]) if (under(f, rel)) ws.folders.delete(f);
  for (const p of [...ws.requests.keys()]) if (under(p, rel)) ws.requests.delete(p);
  for (const p of [...ws.folderSettings.keys()]) if (under(p, rel)) ws.folderSettings.delete(p);
}

export function createFolder(ws: DemoWorkspace, rel: string): void {
  const parts = rel.split("/").filter(Boolean);
  for (let i = 1; i <= parts.length; i++) ws.folders.add(parts.slice(0, i).join("/"));
}

export function readFolder(ws: DemoWorkspace, dir: string): FolderSettings | Record<string, never> {
  const settings = ws.folderSettings.get(dir);
  return settings ? copy(settings) : {};
}

// The settings of the root and of every ancestor folder of a request that has any, root first.
export function folderChain(ws: DemoWorkspace, rel: string): FolderSettings[] {
  const parts = rel.split("/").slice(0, -1);
  const dirs = [""];
  for (let i = 1; i <= parts.length; i++) dirs.push(parts.slice(0, i).join("/"));
  return dirs.map((d) => ws.folderSettings.get(d)).filter((s): s is FolderSettings => s !== undefined).map(copy);
}

export function setEnvVar(ws: DemoWorkspace, env: string, name: string, value: string, isPrivate: boolean): void {
  if (env !== "$shared" && !ws.env.names.includes(env)) ws.env.names.push(env);
  delete ws.env.public[env]?.[name];
  delete ws.env.private[env]?.[name];
  const file = isPrivate ? ws.env.private : ws.env.public;
  file[env] = { ...(file[env] ?? {}), [name]: value };
}

export function writeEnvDoc(ws: DemoWorkspace, doc: EnvDoc): void {
  ws.env = { names: [...doc.names], public: copy(doc.public), private: copy(doc.private) };
}

export function setOrder(ws: DemoWorkspace, dir: string, names: string[]): void {
  if (names.length === 0) ws.order.delete(dir);
  else ws.order.set(dir, [...names]);
}

export function createWorkspaceName(parent: string, name: string): string {
  const trimmed = name.trim();
  if (trimmed === "" || /[\\/]/.test(trimmed)) throw DEMO_TEXTS.badFolderName;
  return `${parent.replace(/\/+$/, "")}/${trimmed}`;
}

export { SAMPLE_ROOT };
