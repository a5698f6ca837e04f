// What the tree, the palette, the tab menus and the history offer on request files and folders. Every
// operation takes workspace-relative paths, goes through the bridge, then reloads the tree and keeps the
// open tabs pointing at the right files.
import type { RequestSpec, TreeNode } from "../common/model";
import { platformOf } from "../common/platform";
import { actions } from "../spine/actions";
import { copyText } from "../spine/bridge";
import { bridge, refreshTree, tabActions } from "./bridge-slot";
import { makeVariable, newVariable } from "./variables";
import { ask, confirm, toast } from "../spine/notify";
import { blankSpec, currentVars, getState, isDirty, setState, type NamedRequest, type Tab } from "../spine/store";
import {
  absolutePath,
  isAtOrInside,
  joinPath,
  movedPath,
  nameOf,
  nameProblem,
  parentOf,
  slug,
  splitExtension,
} from "./paths";
import { orderAfterMove } from "./drop";
import { childrenOf } from "./rows";
import { revealWord, trashWord, TREE_TEXTS } from "./texts";

const platform = () => platformOf(typeof navigator === "undefined" ? "" : navigator.userAgent);
export { refreshTree, useTreeBridge } from "./bridge-slot";
export const trashName = () => trashWord(platform());
export const revealName = () => revealWord(platform());

export function nameError(text: string): string | null {
  return nameProblem(text) === null ? null : TREE_TEXTS.badName;
}

function rootOrFail(): string {
  const root = getState().workspace?.root;
  if (!root) throw new Error(TREE_TEXTS.noWorkspace);
  return root;
}

function rememberTabs(): void {
  tabActions().rememberTabs?.();
}

function expand(dir: string): void {
  if (dir === "" || !getState().collapsed[dir]) return;
  setState((s) => {
    const collapsed = { ...s.collapsed };
    delete collapsed[dir];
    return { collapsed };
  });
}

// Every tab at or inside `from` now shows the file under `to`.
function retargetTabs(from: string, to: string): void {
  setState((s) => ({
    tabs: s.tabs.map((t) => (t.path !== null && isAtOrInside(t.path, from) ? { ...t, path: movedPath(t.path, from, to) } : t)),
  }));
}

async function openFile(path: string): Promise<void> {
  await tabActions().openFile?.(path);
}

// The spec a file's operations use: the open tab's (unsaved edits included), else the file on disk.
async function specOf(path: string): Promise<RequestSpec> {
  const tab = getState().tabs.find((t) => t.path === path);
  if (tab) return structuredClone(tab.spec);
  return bridge.readRequest(rootOrFail(), path);
}

async function rename(path: string, isFolder: boolean): Promise<void> {
  const root = rootOrFail();
  const oldName = nameOf(path);
  const { base, ext } = splitExtension(oldName, isFolder);
  const answer = await ask({
    title: TREE_TEXTS.renameTitle(isFolder),
    label: TREE_TEXTS.nameLabel,
    value: base,
    ok: TREE_TEXTS.renameOk,
    validate: (text) => nameError(text) ?? (text.trim() === base ? TREE_TEXTS.currentName : null),
  });
  if (!answer) return;
  const newBase = answer.value;
  const to = joinPath(parentOf(path), newBase + ext);
  await bridge.renamePath(root, path, to);

  let renamed: NamedRequest | null = null;
  if (!isFolder) {
    try {
      const spec = await bridge.readRequest(root, to);
      if (slug(spec.name ?? "") === slug(base)) {
        const next = { ...spec, name: newBase } as NamedRequest;
        await bridge.saveRequest(root, to, next);
        renamed = next;
      }
    } catch {
      // The file is renamed; its title is a courtesy.
    }
  }
  setState((s) => ({
    tabs: s.tabs.map((t): Tab => {
      if (t.path === null || !isAtOrInside(t.path, path)) return t;
      const moved = { ...t, path: movedPath(t.path, path, to) };
      if (!renamed || t.path !== path) return moved;
      if (isDirty(t))
        return { ...moved, spec: { ...t.spec, name: renamed.name }, saved: { ...t.saved, name: renamed.name } };
      return { ...moved, spec: structuredClone(renamed), saved: structuredClone(renamed) };
    }),
  }));
  rememberTabs();
  await refreshTree();
}

// Drag and drop: into another folder moves the file there; inside one folder it only reorders.
async function move(path: string, targetDir: string, index: number): Promise<void> {
  const workspace = getState().workspace;
  if (!workspace) return;
  if (isAtOrInside(targetDir, path)) throw new Error(TREE_TEXTS.insideItself);
  // The order file lists file names; a node's display name drops the extension.
  const before = childrenOf(workspace.tree, targetDir).map((n: TreeNode) => nameOf(n.path));
  const name = nameOf(path);
  const to = joinPath(targetDir, name);
  if (to !== path) {
    await bridge.renamePath(workspace.root, path, to);
    retargetTabs(path, to);
    rememberTabs();
    expand(targetDir);
  }
  await bridge.setOrder(workspace.root, targetDir, orderAfterMove(before, name, index));
  await refreshTree();
}

async function remove(path: string, isFolder: boolean): Promise<void> {
  const root = rootOrFail();
  const name = nameOf(path);
  const trash = trashName();
  const ok = await confirm({
    title: TREE_TEXTS.trashTitle(isFolder, trash),
    body: TREE_TEXTS.trashBody(isFolder, name, trash),
    ok: TREE_TEXTS.trashOk(trash),
    danger: true,
  });
  if (!ok) return;
  await bridge.trashPath(root, path);
  setState((s) => {
    const tabs = s.tabs.filter((t) => t.path === null || !isAtOrInside(t.path, path));
    const activeId = tabs.some((t) => t.id === s.activeId) ? s.activeId : (tabs[tabs.length - 1]?.id ?? null);
    return { tabs, activeId };
  });
  rememberTabs();
  await refreshTree();
  toast(TREE_TEXTS.trashed(name, trash));
}

async function newRequestIn(dir: string): Promise<void> {
  const root = rootOrFail();
  const answer = await ask({
    title: TREE_TEXTS.newRequestIn(dir),
    label: TREE_TEXTS.nameLabel,
    value: "",
    ok: TREE_TEXTS.create,
    validate: nameError,
  });
  if (!answer) return;
  const path = await bridge.createRequest(root, dir, { ...blankSpec(), name: answer.value });
  expand(dir);
  await refreshTree();
  await openFile(path);
}

async function newFolderIn(dir: string): Promise<void> {
  const root = rootOrFail();
  const answer = await ask({
    title: TREE_TEXTS.newFolderIn(dir),
    label: TREE_TEXTS.nameLabel,
    value: "",
    ok: TREE_TEXTS.create,
    validate: nameError,
  });
  if (!answer) return;
  await bridge.createFolder(root, joinPath(dir, answer.value));
  expand(dir);
  await refreshTree();
}

async function duplicate(path: string): Promise<void> {
  const copy = await bridge.duplicateRequest(rootOrFail(), path);
  await refreshTree();
  await openFile(copy);
}

async function copyCurl(spec: RequestSpec): Promise<void> {
  const text = await bridge.toCurl(spec, currentVars(getState()), {});
  await copyText(text);
  toast(TREE_TEXTS.curlCopied);
}

export const treeActions = {
  newRequestIn,
  newFolderIn,
  rename,
  move,
  duplicate,
  remove,
  async reveal(path: string) {
    await bridge.reveal(absolutePath(rootOrFail(), path));
  },
  async copyPath(path: string) {
    await copyText(absolutePath(rootOrFail(), path));
    toast(TREE_TEXTS.pathCopied);
  },
  async codeForFile(path: string) {
    const spec = await specOf(path);
    tabActions().openCodeGen?.(spec);
  },
  async copyFileCurl(path: string) {
    await copyCurl(await specOf(path));
  },
  async sendFile(path: string) {
    rootOrFail();
    await openFile(path);
    const tab = getState().tabs.find((t) => t.path === path);
    if (tab) actions.send?.(tab.id);
  },
  copyCurl,
  makeVariable,
  newVariable,
};

export type TreeActions = typeof treeActions;
export const canGenerateCode = () => tabActions().openCodeGen !== undefined;
