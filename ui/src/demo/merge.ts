// Folder settings laid over a request, as the interface merges them for the demo's sends.
import type { Auth, FolderSettings, KeyValue, RequestSpec, Variables } from "../common/model";
import { isEnabled } from "../common/model";
import { assertsScript } from "../asserts/script";

const JOIN = "\n;\n";

function blank(text: string | null | undefined): boolean {
  return !text || text.trim() === "";
}

export function effective(spec: RequestSpec, folders: readonly FolderSettings[]): { spec: RequestSpec; vars: Variables } {
  const vars: Variables = {};
  for (const f of folders) for (const v of f.variables ?? []) if (isEnabled(v)) vars[v.name] = v.value;
  let inherited: KeyValue[] = [];
  for (const f of folders)
    for (const h of f.headers ?? []) {
      if (!isEnabled(h) || h.name.trim() === "") continue;
      inherited = inherited.filter((x) => x.name.toLowerCase() !== h.name.toLowerCase());
      inherited.push(h);
    }
  const own = spec.headers ?? [];
  for (const h of own) if (isEnabled(h)) inherited = inherited.filter((x) => x.name.toLowerCase() !== h.name.toLowerCase());
  const headers = [...inherited, ...own];

  const folderAuth = [...folders].reverse().find((f) => f.auth && f.auth.kind !== "inherit")?.auth ?? null;
  const hasAuthHeader = own.some((h) => isEnabled(h) && h.name.toLowerCase() === "authorization");
  let auth: Auth | null;
  if (spec.auth?.kind === "inherit" || (!spec.auth && !hasAuthHeader)) auth = folderAuth && folderAuth.kind !== "none" ? folderAuth : null;
  else auth = spec.auth && spec.auth.kind !== "none" ? spec.auth : null;

  const pre = [...folders.map((f) => f.preScript), spec.preScript].filter((s): s is string => !blank(s));
  const post = [spec.postScript, assertsScript(spec.asserts ?? []), ...[...folders].reverse().map((f) => f.postScript)].filter((s): s is string => !blank(s));
  return {
    spec: { ...spec, headers, auth, preScript: pre.length ? pre.join(JOIN) : null, postScript: post.length ? post.join(JOIN) : null, asserts: [] },
    vars,
  };
}
