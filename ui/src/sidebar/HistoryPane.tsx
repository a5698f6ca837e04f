// Stand-in for the history list: what the tab says while nothing has been sent.
import { registerContextMenu } from "../frame/context-menu";
import { MENU_TEXTS, SIDEBAR_TEXTS } from "../tree/texts";

export default function HistoryPane() {
  return (
    <div
      className="tree-scroll"
      onContextMenu={(e) => registerContextMenu(e, [{ label: MENU_TEXTS.clearHistory, danger: true, disabled: true, run: () => undefined }], { fallback: true })}
    >
      <p className="tree-note">{SIDEBAR_TEXTS.historyEmpty}</p>
    </div>
  );
}
