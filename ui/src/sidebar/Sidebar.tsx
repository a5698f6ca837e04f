// The sidebar of an open folder: the Files, History and Git tabs, the filter, the body of the chosen tab and
// the footer with the new-request and import rows.
import { lazy, Suspense, type ReactNode } from "react";
import type { RequestSpec } from "../common/model";
import { modifierLabel } from "../common/platform";
import { openContextMenu, registerContextMenu, type MenuEntryInput } from "../frame/context-menu";
import { Icon } from "../frame/icons";
import { actions } from "../spine/actions";
import { setState, useStore } from "../spine/store";
import { spaceMenu } from "../tree/menus";
import { hasRequests } from "../tree/rows";
import { SIDEBAR_TEXTS } from "../tree/texts";
import { TreeView } from "../tree/TreeView";
import { VIEW_TEXTS } from "../view/texts";
import "./sidebar.css";

const MOD = modifierLabel(typeof navigator === "undefined" ? "" : navigator.platform);
const MOD_PLUS = MOD === "⌘" ? "⌘" : "Ctrl+";

type SideTab = "files" | "history" | "git";

const newTab = (spec?: RequestSpec) => (actions as { newTab?(spec?: RequestSpec): void }).newTab?.(spec);

// The history list and the Git panel are views of their own; until they are in the build the tabs say so.
const HistoryPane = lazy(() => import("./HistoryPane"));
const GitPane = lazy(() => import("./GitPane"));

export function newKindMenu(): MenuEntryInput[] {
  return [
    { label: SIDEBAR_TEXTS.kindHttp, run: () => newTab() },
    {
      label: SIDEBAR_TEXTS.kindGraphql,
      run: () => newTab({ name: SIDEBAR_TEXTS.graphqlName, method: "GRAPHQL", url: "https://", headers: [], body: "query {\n  \n}" }),
    },
    {
      label: SIDEBAR_TEXTS.kindWebsocket,
      run: () => newTab({ name: SIDEBAR_TEXTS.websocketName, method: "WEBSOCKET", url: "wss://", headers: [], body: null }),
    },
    {
      label: SIDEBAR_TEXTS.kindGrpc,
      run: () => newTab({ name: SIDEBAR_TEXTS.grpcName, method: "GRPC", url: "localhost:50051", headers: [], body: "{\n  \n}" }),
    },
  ];
}

function SideTabs({ current, withGit }: { current: SideTab; withGit: boolean }) {
  const tabs: [SideTab, string][] = [
    ["files", SIDEBAR_TEXTS.files],
    ["history", SIDEBAR_TEXTS.history],
    ...(withGit ? ([["git", SIDEBAR_TEXTS.git]] as [SideTab, string][]) : []),
  ];
  return (
    <div className="side-tabs" role="tablist" aria-label={SIDEBAR_TEXTS.tabsLabel}>
      {tabs.map(([id, label]) => (
        <button
          key={id}
          type="button"
          role="tab"
          id={`side-tab-${id}`}
          aria-selected={current === id}
          aria-controls="side-body"
          tabIndex={current === id ? 0 : -1}
          className="side-tab"
          onClick={() => setState({ sideTab: id })}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

function FilterField() {
  const filter = useStore((s) => s.filter);
  return (
    <div className="side-filter">
      <Icon name="search" size={14} className="side-filter-icon" />
      <input
        type="search"
        data-sidebar-search=""
        aria-label={SIDEBAR_TEXTS.filterLabel}
        placeholder={SIDEBAR_TEXTS.filterPlaceholder}
        value={filter}
        spellCheck={false}
        onChange={(e) => setState({ filter: e.target.value })}
        onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          e.preventDefault();
          e.stopPropagation();
          setState({ filter: "" });
          e.currentTarget.blur();
        }}
      />
      <kbd aria-hidden="true">/</kbd>
    </div>
  );
}

function FilesBody() {
  const empty = useStore((s) => !hasRequests(s.workspace?.tree ?? []));
  if (empty)
    return (
      <div className="tree-scroll" onContextMenu={(e) => registerContextMenu(e, spaceMenu(), { fallback: true })}>
        <p className="tree-note">{SIDEBAR_TEXTS.empty(MOD_PLUS)}</p>
      </div>
    );
  return <TreeView />;
}

function Lazy({ children }: { children: ReactNode }) {
  return <Suspense fallback={<p className="tree-note">{VIEW_TEXTS.loading}</p>}>{children}</Suspense>;
}

function Footer() {
  return (
    <div className="side-footer">
      <div className="side-footer-row">
        <button
          type="button"
          className="side-action"
          onClick={() => newTab()}
          onContextMenu={(e) => registerContextMenu(e, newKindMenu())}
        >
          <span className="side-action-label">
            <Icon name="add" size={15} />
            {SIDEBAR_TEXTS.newRequest}
          </span>
          <kbd>{`${MOD_PLUS}N`}</kbd>
        </button>
        <button
          type="button"
          className="icon-btn side-kind"
          aria-label={SIDEBAR_TEXTS.newKind}
          title={SIDEBAR_TEXTS.newKindTip}
          aria-haspopup="menu"
          onClick={(e) => {
            const box = e.currentTarget.getBoundingClientRect();
            openContextMenu(box.left, box.top, newKindMenu());
          }}
        >
          <Icon name="chevronDown" size={14} />
        </button>
      </div>
      <button type="button" className="side-action" onClick={() => actions.openImport([], "file")}>
        <span className="side-action-label">
          <Icon name="import" size={15} />
          {SIDEBAR_TEXTS.importRow}
        </span>
        <kbd>{`${MOD_PLUS}I`}</kbd>
      </button>
    </div>
  );
}

export function Sidebar() {
  const workspace = useStore((s) => s.workspace);
  const tab = useStore((s) => s.sideTab as SideTab);
  if (!workspace) return null;
  const current: SideTab = tab === "git" || tab === "history" ? tab : "files";
  return (
    <>
      <div className="side-head">
        <h2 className="sidebar-title" title={workspace.root}>
          {workspace.name}
        </h2>
        <SideTabs current={current} withGit />
        {current !== "git" && <FilterField />}
      </div>
      <div id="side-body" className="side-body" role="tabpanel" aria-labelledby={`side-tab-${current}`}>
        {current === "files" && <FilesBody />}
        {current === "history" && (
          <Lazy>
            <HistoryPane />
          </Lazy>
        )}
        {current === "git" && (
          <Lazy>
            <GitPane />
          </Lazy>
        )}
      </div>
      <Footer />
    </>
  );
}

