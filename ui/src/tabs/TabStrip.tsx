// The strip of open requests above the editor: one tab per request, its menu, and "New request".
import { modifierLabel } from "../common/platform";
import { registerContextMenu, SEPARATOR } from "../frame/context-menu";
import { actions } from "../spine/actions";
import { copyText } from "../spine/bridge";
import { methodClass, methodLabel } from "../spine/format";
import { toast } from "../spine/notify";
import { getState, isDirty, useStore, type Tab } from "../spine/store";
import { revealName, treeActions } from "../tree/actions";
import { tabActions } from "./actions";
import { TAB_TEXTS } from "./texts";
import { useUnsavedMark } from "./unsaved";
import "./tabs.css";

const MOD_PLUS = modifierLabel(typeof navigator === "undefined" ? "" : navigator.platform) === "⌘" ? "⌘" : "Ctrl+";

function tabName(tab: Tab): string {
  return tab.spec.name || TAB_TEXTS.untitled;
}

function tabMenu(tab: Tab) {
  const { tabs } = getState();
  const at = tabs.findIndex((t) => t.id === tab.id);
  const path = tab.path;
  const dirty = isDirty(tab);
  return [
    { label: TAB_TEXTS.menuClose, kbd: `${MOD_PLUS}W`, run: () => tabActions.closeTab(tab.id) },
    { label: TAB_TEXTS.menuCloseOthers, disabled: tabs.length < 2, run: () => tabActions.closeOthers(tab.id) },
    { label: TAB_TEXTS.menuCloseRight, disabled: at === tabs.length - 1, run: () => tabActions.closeRight(tab.id) },
    { label: TAB_TEXTS.menuCloseSaved, disabled: !tabs.some((t) => !isDirty(t)), run: tabActions.closeSaved },
    { label: TAB_TEXTS.menuCloseAll, run: tabActions.closeAll },
    SEPARATOR,
    { label: TAB_TEXTS.menuSave, kbd: `${MOD_PLUS}S`, disabled: path !== null && !dirty, run: () => tabActions.save(tab.id) },
    { label: TAB_TEXTS.menuDuplicate, run: () => tabActions.duplicateTab(tab.id) },
    path !== null && { label: TAB_TEXTS.menuRename, run: () => treeActions.rename(path, false) },
    SEPARATOR,
    { label: TAB_TEXTS.menuCopyCurl, run: () => tabActions.copyCurl(tab.id) },
    {
      label: TAB_TEXTS.menuCopyUrl,
      disabled: tab.spec.url === "",
      run: async () => {
        await copyText(tab.spec.url);
        toast(TAB_TEXTS.urlCopied);
      },
    },
    path !== null && { label: TAB_TEXTS.menuCopyPath, run: () => treeActions.copyPath(path) },
    path !== null && { label: revealName(), run: () => treeActions.reveal(path) },
  ];
}

function TabButton({ tab, active }: { tab: Tab; active: boolean }) {
  const name = tabName(tab);
  const dirty = useUnsavedMark(isDirty(tab));
  return (
    <div
      role="tab"
      className="tab"
      aria-selected={active}
      tabIndex={active ? 0 : -1}
      title={tab.path ?? TAB_TEXTS.notSaved}
      data-tab-path={tab.path ?? ""}
      onClick={() => actions.activate(tab.id)}
      onKeyDown={(e) => {
        if (e.key === "Enter") actions.activate(tab.id);
      }}
      onAuxClick={(e) => {
        if (e.button === 1) void tabActions.closeTab(tab.id);
      }}
      onMouseDown={(e) => {
        if (e.button === 1) e.preventDefault();
      }}
      onContextMenu={(e) => registerContextMenu(e, tabMenu(tab))}
    >
      <span className={`method ${methodClass(tab.spec.method)}`}>{methodLabel(tab.spec.method)}</span>
      <span className="tab-name">{name}</span>
      {dirty && <span className="tab-dirty" role="img" aria-label={TAB_TEXTS.unsaved} title={TAB_TEXTS.unsaved} />}
      <button
        type="button"
        className="tab-close"
        tabIndex={-1}
        aria-label={TAB_TEXTS.close(name)}
        title={TAB_TEXTS.close(name)}
        onClick={(e) => {
          e.stopPropagation();
          void tabActions.closeTab(tab.id);
        }}
      >
        ×
      </button>
    </div>
  );
}

export function TabStrip() {
  const tabs = useStore((s) => s.tabs);
  const activeId = useStore((s) => s.activeId);
  const emptyMenu = (e: React.MouseEvent) =>
    registerContextMenu(
      e,
      [
        { label: TAB_TEXTS.newRequest, kbd: `${MOD_PLUS}N`, run: () => tabActions.newTab() },
        { label: TAB_TEXTS.menuCloseSaved, run: tabActions.closeSaved },
        { label: TAB_TEXTS.menuCloseAll, disabled: getState().tabs.length === 0, run: tabActions.closeAll },
      ],
      { fallback: true },
    );
  return (
    <div className="tabstrip" onContextMenu={emptyMenu}>
      <div className="tabs" role="tablist" aria-label={TAB_TEXTS.tabsLabel}>
        {tabs.map((t) => (
          <TabButton key={t.id} tab={t} active={t.id === activeId} />
        ))}
      </div>
      <button
        type="button"
        className="icon-btn tab-new"
        aria-label={TAB_TEXTS.newRequest}
        title={`${TAB_TEXTS.newRequest} (${MOD_PLUS}N)`}
        onClick={() => tabActions.newTab()}
      >
        +
      </button>
    </div>
  );
}
