// The interface's own merge of folder settings into a request: for scratch requests and the browser demo,
// where the native merge has no folder chain to read.
import { assertsScript } from "../asserts/script";
import { isEnabled, sameHeaderName, type Auth, type FolderSettings, type KeyValue, type RequestSpec, type Variables } from "../common/model";
import { isBlank } from "../spine/format";

const JOIN = "\n;\n";

function joinScripts(parts: (string | null | undefined)[]): string | null {
  const kept = parts.filter((p): p is string => !isBlank(p));
  return kept.length === 0 ? null : kept.join(JOIN);
}

// The native side writes a folder's variables as a map from name to value; a list of rows is taken too.
function folderVariables(variables: unknown): Variables {
  const out: Variables = {};
  if (Array.isArray(variables)) {
    for (const v of variables as KeyValue[]) if (isEnabled(v) && v.name.trim() !== "") out[v.name] = v.value;
  } else if (variables && typeof variables === "object") {
    for (const [name, value] of Object.entries(variables)) if (typeof value === "string") out[name] = value;
  }
  return out;
}

// Folders are given from the root down.
export function effective(spec: RequestSpec, folders: readonly FolderSettings[]): { spec: RequestSpec; vars: Variables } {
  const vars: Variables = {};
  for (const folder of folders) Object.assign(vars, folderVariables(folder.variables));

  let inherited: KeyValue[] = [];
  for (const folder of folders)
    for (const h of folder.headers ?? []) {
      if (!isEnabled(h) || h.name.trim() === "") continue;
      inherited = inherited.filter((x) => !sameHeaderName(x.name, h.name));
      inherited.push(h);
    }
  const own = spec.headers ?? [];
  for (const h of own) if (isEnabled(h)) inherited = inherited.filter((x) => !sameHeaderName(x.name, h.name));
  const headers = [...inherited, ...own];

  let parentAuth: Auth | null = null;
  for (const folder of folders) if (folder.auth && folder.auth.kind !== "inherit") parentAuth = folder.auth;
  const hasAuthHeader = own.some((h) => isEnabled(h) && sameHeaderName(h.name, "authorization"));
  let auth: Auth | null;
  if (spec.auth?.kind === "inherit" || (!spec.auth && !hasAuthHeader))
    auth = parentAuth && parentAuth.kind !== "none" ? parentAuth : null;
  else auth = spec.auth && spec.auth.kind !== "none" ? spec.auth : null;

  const preScript = joinScripts([...folders.map((f) => f.preScript), spec.preScript]);
  const postScript = joinScripts([
    spec.postScript,
    assertsScript(spec.asserts ?? []),
    ...[...folders].reverse().map((f) => f.postScript),
  ]);
  return { spec: { ...spec, headers, auth, preScript, postScript, asserts: [] }, vars };
}

// Later sources win: script globals, then the environment (`currentVars` already lays it over the
// globals), the folders' variables, then the caller's extras (a runner's data row).
export function mergeVariables(current: Variables, folderVars: Variables, extra: Variables = {}): Variables {
  return { ...current, ...folderVars, ...extra };
}

// The folder a request's relative body files and script files are read from.
export function baseDirOf(root: string | null, path: string | null): string | null {
  if (!root) return null;
  if (!path) return root;
  const cut = path.lastIndexOf("/");
  return cut < 0 ? root : `${root}/${path.slice(0, cut)}`;
}
