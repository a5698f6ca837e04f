// The actions offered for one request picked with Tab in the palette.
import { errorText } from "../common/error-text";
import { platformOf } from "../common/platform";
import { actions } from "../spine/actions";
import { commandBridge, copyText } from "../spine/bridge";
import { toast } from "../spine/notify";
import { getState } from "../spine/store";
import { tabActions } from "../tabs/actions";
import { absolutePath, REVEAL_LABEL } from "../tabs/TabStrip";
import { rank } from "./fuzzy";
import type { PaletteItem } from "./items";
import { PALETTE_TEXTS } from "./texts";

async function specOf(path: string) {
  const root = getState().workspace?.root;
  if (!root) throw new Error("Open a folder first");
  return commandBridge.readRequest(root, path);
}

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
  const root = getState().workspace?.root ?? "";
  const group = PALETTE_TEXTS.actionsFor(item.label);
  const entry = (key: string, label: string, run: () => unknown, kbd?: string): PaletteItem => ({
    key: `p:${key}`,
    group,
    label,
    kbd,
    run: guarded(run),
  });
  const trash = platformOf(navigator.userAgent) === "windows" ? "Recycle Bin" : "Trash";
  void trash;
  const list = [
    entry("open", PALETTE_TEXTS.itemOpen, () => actions.openFile?.(path)),
    actions.send && entry("send", PALETTE_TEXTS.itemSend, () => item.run({ send: true }), `${modPlus}↵`),
    actions.renameFile && entry("rename", PALETTE_TEXTS.itemRename, () => actions.renameFile?.(path)),
    entry("curl", PALETTE_TEXTS.itemCurl, async () => tabActions.copyCurlOf(await specOf(path))),
    entry("path", PALETTE_TEXTS.itemPath, () => copyText(absolutePath(root, path))),
    entry("reveal", REVEAL_LABEL, () => commandBridge.reveal(absolutePath(root, path))),
  ].filter((e): e is PaletteItem => Boolean(e));
  return rank(list, text);
}
