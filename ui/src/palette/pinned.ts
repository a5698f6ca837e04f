// The actions offered for one request picked with Tab in the palette: the tree's file operations.
import { errorText } from "../common/error-text";
import { actions } from "../spine/actions";
import { toast } from "../spine/notify";
import { canGenerateCode, revealName, trashName, treeActions } from "../tree/actions";
import { rank } from "./fuzzy";
import type { PaletteItem } from "./items";
import { PALETTE_TEXTS } from "./texts";

function guarded(run: () => unknown): () => Promise<void> {
  return async () => {
    try {
      await run();
    } catch (error) {
      toast(errorText(error), "err");
    }
  };
}

export function pinnedActions(item: PaletteItem, modPlus: string, text: string): PaletteItem[] {
  const path = item.path ?? "";
  const group = PALETTE_TEXTS.actionsFor(item.label);
  const entry = (key: string, label: string, run: () => unknown, kbd?: string): PaletteItem => ({
    key: `p:${key}`,
    group,
    label,
    kbd,
    run: guarded(run),
  });
  const list = [
    entry("open", PALETTE_TEXTS.itemOpen, () => actions.openFile?.(path)),
    actions.send && entry("send", PALETTE_TEXTS.itemSend, () => treeActions.sendFile(path), `${modPlus}↵`),
    entry("rename", PALETTE_TEXTS.itemRename, () => treeActions.rename(path, false)),
    entry("duplicate", PALETTE_TEXTS.itemDuplicate, () => treeActions.duplicate(path)),
    canGenerateCode() && entry("code", PALETTE_TEXTS.itemCode, () => treeActions.codeForFile(path)),
    entry("curl", PALETTE_TEXTS.itemCurl, () => treeActions.copyFileCurl(path)),
    entry("path", PALETTE_TEXTS.itemPath, () => treeActions.copyPath(path)),
    entry("reveal", revealName(), () => treeActions.reveal(path)),
    entry("trash", PALETTE_TEXTS.moveTo(trashName()), () => treeActions.remove(path, false)),
  ].filter((e): e is PaletteItem => Boolean(e));
  return rank(list, text);
}
