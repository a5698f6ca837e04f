// The tree's context menus: a request file, a folder, and the empty space around them.
import type { TreeNode } from "../common/model";
import { SEPARATOR, type MenuEntryInput } from "../frame/context-menu";
import { actions, type Actions } from "../spine/actions";
import { commandBridge } from "../spine/bridge";
import { getState, setState } from "../spine/store";
import { canGenerateCode, refreshTree, revealName, trashName, treeActions } from "./actions";
import { allFolders } from "./rows";
import { MENU_TEXTS } from "./texts";

// The dialogs these entries open belong to other views; an entry stays disabled until its view registers.
type LaterActions = Actions & {
  openRunner?(dir: string): void;
  openFolderSettings?(dir: string): void;
  openExport?(dir: string, format: "postman" | "openapi" | "docs"): void;
  openSyncDialog?(dir: string): void;
};
const later = () => actions as LaterActions;

export function fileMenu(node: TreeNode, modPlus: string): MenuEntryInput[] {
  const path = node.path;
  return [
    { label: MENU_TEXTS.open, run: () => (actions as { openFile?(p: string): Promise<void> }).openFile?.(path) },
    { label: MENU_TEXTS.send, kbd: `${modPlus}↵`, run: () => treeActions.sendFile(path) },
    SEPARATOR,
    { label: MENU_TEXTS.rename, kbd: "F2", run: () => treeActions.rename(path, false) },
    { label: MENU_TEXTS.duplicate, run: () => treeActions.duplicate(path) },
    SEPARATOR,
    { label: MENU_TEXTS.generateCode, disabled: !canGenerateCode(), run: () => treeActions.codeForFile(path) },
    { label: MENU_TEXTS.copyCurl, run: () => treeActions.copyFileCurl(path) },
    { label: MENU_TEXTS.copyPath, run: () => treeActions.copyPath(path) },
    { label: revealName(), run: () => treeActions.reveal(path) },
    SEPARATOR,
    { label: `Move to ${trashName()}`, danger: true, run: () => treeActions.remove(path, false) },
  ];
}

export function setFolderClosed(path: string, closed: boolean): void {
  setState((s) => {
    const collapsed = { ...s.collapsed };
    if (closed) collapsed[path] = true;
    else delete collapsed[path];
    return { collapsed };
  });
}

export function folderMenu(node: TreeNode, closed: boolean): MenuEntryInput[] {
  const path = node.path;
  const l = later();
  return [
    { label: MENU_TEXTS.newRequest, run: () => treeActions.newRequestIn(path) },
    { label: MENU_TEXTS.newFolder, run: () => treeActions.newFolderIn(path) },
    SEPARATOR,
    { label: MENU_TEXTS.runFolder, disabled: !l.openRunner, run: () => l.openRunner?.(path) },
    { label: MENU_TEXTS.folderSettings, disabled: !l.openFolderSettings, run: () => l.openFolderSettings?.(path) },
    { label: MENU_TEXTS.exportPostman, disabled: !l.openExport, run: () => l.openExport?.(path, "postman") },
    { label: MENU_TEXTS.exportOpenApi, disabled: !l.openExport, run: () => l.openExport?.(path, "openapi") },
    { label: MENU_TEXTS.exportDocs, disabled: !l.openExport, run: () => l.openExport?.(path, "docs") },
    { label: MENU_TEXTS.compareOpenApi, disabled: !l.openSyncDialog, run: () => l.openSyncDialog?.(path) },
    SEPARATOR,
    { label: closed ? MENU_TEXTS.expand : MENU_TEXTS.collapse, run: () => setFolderClosed(path, !closed) },
    { label: MENU_TEXTS.rename, run: () => treeActions.rename(path, true) },
    SEPARATOR,
    { label: MENU_TEXTS.copyPath, run: () => treeActions.copyPath(path) },
    { label: revealName(), run: () => treeActions.reveal(path) },
    SEPARATOR,
    { label: `Move to ${trashName()}`, danger: true, run: () => treeActions.remove(path, true) },
  ];
}

export function spaceMenu(): MenuEntryInput[] {
  return [
    { label: MENU_TEXTS.newRequest, run: () => treeActions.newRequestIn("") },
    { label: MENU_TEXTS.newFolder, run: () => treeActions.newFolderIn("") },
    SEPARATOR,
    { label: MENU_TEXTS.refresh, run: () => refreshTree() },
    {
      label: MENU_TEXTS.collapseAll,
      run: () => {
        const tree = getState().workspace?.tree ?? [];
        setState({ collapsed: Object.fromEntries(allFolders(tree).map((p) => [p, true])) });
      },
    },
    { label: MENU_TEXTS.expandAll, run: () => setState({ collapsed: {} }) },
    SEPARATOR,
    { label: MENU_TEXTS.copyFolderPath, run: () => treeActions.copyPath("") },
    {
      label: revealName(),
      run: () => {
        const root = getState().workspace?.root;
        if (root) return commandBridge.reveal(root);
      },
    },
  ];
}
