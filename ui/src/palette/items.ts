// What the palette lists: requests, commands, folders, settings, environments and response lines, built
// from the state at the moment it is drawn.
import type { RequestSpec, TreeNode } from "../common/model";
import { SECTIONS } from "../settings/settings";
import { updateSettings } from "../settings/persist";
import { actions } from "../spine/actions";
import { commandBridge } from "../spine/bridge";
import { envColour } from "../spine/format";
import { writeStored, STORAGE_KEYS } from "../spine/storage";
import { activeTab, getState, isDirty, setState, type AppState } from "../spine/store";
import { tabActions } from "../tabs/actions";
import { revealName, treeActions } from "../tree/actions";
import { rank, type Mode } from "./fuzzy";
import { bodyLines } from "./lines";
import { COMMAND_LABELS, NEW_KINDS, PALETTE_TEXTS } from "./texts";

export interface PaletteItem {
  key: string;
  group: string;
  label: string;
  kbd?: string;
  dot?: string;
  method?: string | null;
  meta?: string;
  hay?: string;
  path?: string;
  // `keepOpen`: the item only changes the query, so the palette stays.
  keepOpen?: boolean;
  run(opts: { send: boolean }): unknown;
}

export interface PaletteEnv {
  mod: string;
  setQuery(q: string): void;
  onImport(tab: "file" | "paste"): void;
}

// Specs of the workspace's requests, read when the palette opens, by root + "|" + path.
const index = new Map<string, RequestSpec>();
export const INDEX_BATCH = 800;

export function requestFiles(tree: readonly TreeNode[]): TreeNode[] {
  const out: TreeNode[] = [];
  const walk = (nodes: readonly TreeNode[]) => {
    for (const n of nodes) {
      if (n.isDir) walk(n.children);
      else out.push(n);
    }
  };
  walk(tree);
  return out;
}

// Reads up to 800 request files not read yet; resolves once all have answered (failures are skipped).
export async function indexRequests(
  root: string,
  tree: readonly TreeNode[],
  read: (root: string, rel: string) => Promise<RequestSpec> = commandBridge.readRequest,
): Promise<number> {
  const todo = requestFiles(tree)
    .filter((n) => !index.has(`${root}|${n.path}`))
    .slice(0, INDEX_BATCH);
  await Promise.all(
    todo.map((n) =>
      read(root, n.path).then(
        (spec) => void index.set(`${root}|${n.path}`, spec),
        () => undefined,
      ),
    ),
  );
  return todo.length;
}

export function indexedSpec(root: string, path: string): RequestSpec | undefined {
  return index.get(`${root}|${path}`);
}

export function clearIndex(): void {
  index.clear();
}

function folderPart(path: string): string {
  const at = path.lastIndexOf("/");
  return at < 0 ? "" : path.slice(0, at + 1);
}

export function requestItems(s: AppState): PaletteItem[] {
  const ws = s.workspace;
  if (!ws) return [];
  return requestFiles(ws.tree).map((n) => {
    const spec = indexedSpec(ws.root, n.path);
    const body = typeof spec?.body === "string" ? spec.body.slice(0, 2000) : "";
    return {
      key: `req:${n.path}`,
      group: PALETTE_TEXTS.groupRequests,
      label: n.name,
      meta: folderPart(n.path),
      method: spec?.method ?? n.method,
      hay: `${n.path} ${spec?.url ?? ""} ${body}`,
      path: n.path,
      async run({ send }) {
        await actions.openFile?.(n.path);
        const opened = getState().tabs.find((t) => t.path === n.path);
        if (send && opened) actions.send?.(opened.id);
      },
    };
  });
}

function lastSegment(path: string): string {
  return path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() ?? path;
}

export function commandItems(s: AppState, env: PaletteEnv): PaletteItem[] {
  const tab = activeTab(s);
  const folder = s.workspace !== null;
  const hasResponse = tab !== null && responseBody(tab.run) !== null;
  const mod = env.mod;
  const group = PALETTE_TEXTS.groupActions;
  const cmd = (key: keyof typeof COMMAND_LABELS | "reveal", when: boolean, run: PaletteItem["run"], kbd?: string) =>
    when ? [{ key, group, label: key === "reveal" ? revealName() : COMMAND_LABELS[key], kbd, run }] : [];
  const newKind = (kind: keyof typeof NEW_KINDS) => () => tabActions.newTab({ ...NEW_KINDS[kind], headers: [] });
  return [
    ...cmd("send", tab !== null && actions.send !== undefined, () => tab && actions.send?.(tab.id), `${mod}↵`),
    ...cmd("save", tab !== null, () => tab && tabActions.save(tab.id), `${mod}S`),
    ...cmd("curl", tab !== null, () => tab && tabActions.copyCurlOf(tab.spec)),
    ...cmd("new", true, () => tabActions.newTab(), `${mod}N`),
    ...cmd("collection-settings", folder && actions.openFolderSettings !== undefined, () => actions.openFolderSettings?.("")),
    ...cmd("new-grpc", true, newKind("grpc")),
    ...cmd("new-ws", true, newKind("ws")),
    ...cmd("new-gql", true, newKind("gql")),
    ...cmd("newin", folder, () => treeActions.newRequestIn("")),
    ...cmd("folder", folder, () => treeActions.newFolderIn("")),
    ...cmd("open", true, () => tabActions.openFolder(), `${mod}O`),
    ...cmd("import", true, () => env.onImport("file")),
    ...cmd("import-curl", true, () => env.onImport("paste"), `${mod}I`),
    ...cmd("dup", tab !== null, () => tab && tabActions.duplicateTab(tab.id)),
    ...cmd("rename", tab?.path != null, () => tab?.path && treeActions.rename(tab.path, false)),
    ...cmd("reveal", tab?.path != null, () => tab?.path && treeActions.reveal(tab.path)),
    ...cmd("close", tab !== null, () => tab && tabActions.closeTab(tab.id), `${mod}W`),
    ...cmd("closeo", tab !== null && s.tabs.length > 1, () => tab && tabActions.closeOthers(tab.id)),
    ...cmd("closes", s.tabs.some((t) => !isDirty(t)), () => tabActions.closeSaved()),
    ...cmd("env", folder, () => env.setQuery("env:")).map((i) => ({ ...i, keepOpen: true })),
    ...cmd("envs", folder, () => actions.showView("environments"), `${mod}E`),
    ...cmd("lines", hasResponse, () => env.setQuery(":")).map((i) => ({ ...i, keepOpen: true })),
    ...cmd("refresh", folder, () => tabActions.refreshTree()),
    ...cmd("hist", folder, () => setState({ sideTab: "history", view: "workspace" })),
    ...cmd("clearh", folder && s.history.length > 0, () => {
      if (s.workspace) writeStored(STORAGE_KEYS.history(s.workspace.root), []);
      setState({ history: [], histSel: [] });
    }),
  ];
}

export function folderItems(s: AppState, env: PaletteEnv): PaletteItem[] {
  const group = PALETTE_TEXTS.groupFolders;
  return [
    { key: "f:create", group, label: PALETTE_TEXTS.createFolder, run: () => actions.openNewFolder?.(false) },
    { key: "f:open", group, label: PALETTE_TEXTS.openFolder, kbd: `${env.mod}O`, run: () => tabActions.openFolder() },
    ...s.recent
      .filter((p) => p !== s.workspace?.root)
      .map((p) => ({
        key: `f:${p}`,
        group,
        label: PALETTE_TEXTS.openRecent(lastSegment(p)),
        meta: p,
        hay: p,
        run: () => tabActions.openFolder(p),
      })),
  ];
}

export function settingsItems(s: AppState, env: PaletteEnv): PaletteItem[] {
  const group = PALETTE_TEXTS.groupSettings;
  const st = s.settings;
  const themes = [
    ["system", "System"],
    ["light", "Light"],
    ["dark", "Dark"],
  ] as const;
  return [
    { key: "s:open", group, label: PALETTE_TEXTS.openSettings, kbd: `${env.mod},`, run: () => actions.showView("settings") },
    ...SECTIONS.map((sec) => ({
      key: `s:${sec.id}`,
      group,
      label: PALETTE_TEXTS.settingsSection(sec.label),
      run: () => actions.showView("settings", sec.id),
    })),
    ...themes.map(([id, name]) => ({
      key: `s:theme-${id}`,
      group,
      label: PALETTE_TEXTS.theme(name) + (st.theme === id ? PALETTE_TEXTS.current : ""),
      hay: PALETTE_TEXTS.themeHay,
      run: () => updateSettings({ theme: id }),
    })),
    ...(["comfortable", "compact"] as const).map((d) => ({
      key: `s:density-${d}`,
      group,
      label: PALETTE_TEXTS.density(d === "compact" ? "Compact" : "Comfortable"),
      run: () => updateSettings({ density: d }),
    })),
    { key: "s:wrap", group, label: PALETTE_TEXTS.wrap(st.wrapResponses), run: () => updateSettings({ wrapResponses: !st.wrapResponses }) },
    {
      key: "s:tls",
      group,
      label: PALETTE_TEXTS.tls(st.verifyTls),
      hay: PALETTE_TEXTS.tlsHay,
      run: () => updateSettings({ verifyTls: !st.verifyTls }),
    },
    {
      key: "s:redirects",
      group,
      label: PALETTE_TEXTS.redirects(st.followRedirects),
      run: () => updateSettings({ followRedirects: !st.followRedirects }),
    },
    st.proxyUrl !== ""
      ? {
          key: "s:proxy",
          group,
          label: st.proxyEnabled ? PALETTE_TEXTS.proxyOff : PALETTE_TEXTS.proxyOn(st.proxyUrl),
          run: () => updateSettings({ proxyEnabled: !st.proxyEnabled }),
        }
      : { key: "s:proxy", group, label: PALETTE_TEXTS.proxySetUp, run: () => actions.showView("settings", "proxy") },
  ];
}

export function envItems(s: AppState, env: PaletteEnv): PaletteItem[] {
  const group = PALETTE_TEXTS.groupEnvs;
  const names = s.workspace?.environments?.names ?? [];
  return [
    ...names.map((name, i) => ({
      key: `e:${name}`,
      group,
      label: name + (name === s.envName ? PALETTE_TEXTS.current : ""),
      dot: envColour(name),
      kbd: i < 9 ? `${env.mod}${i + 1}` : undefined,
      run: () => actions.setEnv(name),
    })),
    { key: "e:none", group, label: PALETTE_TEXTS.noEnvironment, dot: envColour(null), kbd: `${env.mod}0`, run: () => actions.setEnv(null) },
    { key: "e:manage", group, label: PALETTE_TEXTS.manageEnvs, kbd: `${env.mod}E`, run: () => actions.showView("environments") },
  ];
}

export function responseBody(run: { kind: string; [k: string]: unknown }): string | null {
  if (run.kind !== "done") return null;
  const response = run.response as { body?: unknown } | undefined;
  return typeof response?.body === "string" ? response.body : null;
}

export function lineItems(s: AppState): PaletteItem[] {
  const tab = activeTab(s);
  const body = tab ? responseBody(tab.run) : null;
  if (!tab || body === null) return [];
  return bodyLines(body).map((line) => ({
    key: `l:${line.index}`,
    group: PALETTE_TEXTS.groupLines,
    label: line.text,
    meta: line.meta,
    run() {
      tabActions.setResTab(tab.id, "pretty");
      setTimeout(
        () => window.dispatchEvent(new CustomEvent("halvero:goto-line", { detail: { tabId: tab.id, line: line.index } })),
        30,
      );
    },
  }));
}

function allCommands(s: AppState, env: PaletteEnv): PaletteItem[] {
  return [...commandItems(s, env), ...folderItems(s, env), ...settingsItems(s, env)];
}

// The list for a query, as the palette shows it.
export function listFor(s: AppState, env: PaletteEnv, mode: Mode, text: string): PaletteItem[] {
  switch (mode) {
    case "commands":
      return rank(allCommands(s, env), text, 80);
    case "requests":
      return rank(requestItems(s), text, 80);
    case "envs":
      return rank(envItems(s, env), text, 30);
    case "lines":
      return rank(lineItems(s), text, 200);
    case "all":
      if (text === "")
        return [...requestItems(s).slice(0, 6), ...commandItems(s, env).slice(0, 8)];
      return [
        ...rank(requestItems(s), text, 8),
        ...rank(allCommands(s, env), text, 10),
        ...rank(envItems(s, env), text, 4),
      ];
  }
}
