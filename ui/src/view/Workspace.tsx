// The body with a folder open or tabs in use: the sidebar with its resize edge, and the main area.
import { lazy, Suspense, useRef } from "react";
import { modifierLabel } from "../common/platform";
import { writeStored, STORAGE_KEYS } from "../spine/storage";
import { activeTab, getState, setState, SIDE_WIDTH, SPLIT_RATIO, useStore, type Tab } from "../spine/store";
import { clampSideWidth, splitRatioAt } from "./input-rules";
import { ResizeHandle } from "./ResizeHandle";
import { Sidebar as SidebarContent } from "../sidebar/Sidebar";
import { paneKind } from "./shortcuts";
import { VIEW_TEXTS } from "./texts";
import { StatusBar } from "../tabs/StatusBar";
import { TabStrip } from "../tabs/TabStrip";
import { RunFace } from "../progress/Faces";
import { PROGRESS_TEXTS } from "../progress/texts";
import "../send/flow";
import { RequestEditor } from "../editor/RequestEditor";
import "../tables/register";

const EnvironmentsView = lazy(() => import("../environments/EnvironmentsView"));
const SessionPanes = lazy(() => import("./later/SessionPanes"));
const CompareView = lazy(() => import("../compare/CompareView"));
const ComparePicker = lazy(() => import("../compare/ComparePicker"));
const ResponseView = lazy(() => import("../response/ResponseView"));

const MOD = modifierLabel(typeof navigator === "undefined" ? "" : navigator.platform);

function Sidebar() {
  const workspace = useStore((s) => s.workspace);
  const width = useStore((s) => s.sideWidth);
  if (!workspace) return null;
  return (
    <>
      <aside className="sidebar side" style={{ width }} aria-label={workspace.name}>
        <SidebarContent />
      </aside>
      <ResizeHandle
        orientation="vertical"
        label={VIEW_TEXTS.sidebarResize}
        value={width}
        min={SIDE_WIDTH.min}
        max={SIDE_WIDTH.max}
        step={16}
        onMove={(x) => setState({ sideWidth: clampSideWidth(x) })}
        onKeyStep={(d) => setState((s) => ({ sideWidth: clampSideWidth(s.sideWidth + d) }))}
        onDone={() => writeStored(STORAGE_KEYS.sideWidth, getState().sideWidth)}
      />
    </>
  );
}

function RequestPane({ tab }: { tab: Tab }) {
  return (
    <section className="pane pane-a">
      <RequestEditor tab={tab} />
    </section>
  );
}

function ResponsePane({ tab }: { tab: Tab }) {
  if (tab.compare)
    return (
      <Suspense fallback={<section className="pane pane-b" />}>
        <CompareView tab={tab} />
      </Suspense>
    );
  return (
    <section className="pane pane-b res-pane" aria-label={PROGRESS_TEXTS.response}>
      {tab.run.kind === "done" ? (
        <Suspense fallback={<p className="dim-text">{VIEW_TEXTS.loading}</p>}>
          <ResponseView tab={tab} />
        </Suspense>
      ) : (
        <RunFace tab={tab} />
      )}
    </section>
  );
}

function RequestArea({ tab }: { tab: Tab }) {
  const split = useRef<HTMLDivElement>(null);
  const ratio = useStore((s) => s.splitRatio);
  const kind = paneKind(tab.spec.method, tab.compare !== null);
  if (kind !== "http" && kind !== "ws")
    return (
      <Suspense fallback={<p className="dim-text">{VIEW_TEXTS.loading}</p>}>
        <SessionPanes kind={kind} />
      </Suspense>
    );
  const move = (x: number, y: number) => {
    const el = split.current;
    if (!el) return;
    const box = el.getBoundingClientRect();
    const column = getComputedStyle(el).flexDirection === "column";
    setState({ splitRatio: column ? splitRatioAt(y, box.top, box.height) : splitRatioAt(x, box.left, box.width) });
  };
  const [first, second] = [`${ratio * 100}%`, `${(1 - ratio) * 100}%`];
  return (
    <div className="split" ref={split} style={{ ["--split-a" as string]: first, ["--split-b" as string]: second }}>
      <RequestPane tab={tab} />
      <ResizeHandle
        orientation="vertical"
        label={VIEW_TEXTS.splitResize}
        value={Math.round(ratio * 100)}
        min={SPLIT_RATIO.min * 100}
        max={SPLIT_RATIO.max * 100}
        step={0.05}
        onMove={move}
        onKeyStep={(d) =>
          setState((s) => ({ splitRatio: Math.min(SPLIT_RATIO.max, Math.max(SPLIT_RATIO.min, s.splitRatio + d)) }))
        }
        onDone={() => writeStored(STORAGE_KEYS.splitRatio, getState().splitRatio)}
      />
      <ResponsePane tab={tab} />
    </div>
  );
}

function MainArea() {
  const view = useStore((s) => s.view);
  const hasWorkspace = useStore((s) => s.workspace !== null);
  const tab = useStore(activeTab);
  if (view === "environments" && hasWorkspace)
    return (
      <Suspense fallback={<p className="dim-text">{VIEW_TEXTS.loading}</p>}>
        <EnvironmentsView />
      </Suspense>
    );
  if (tab) return <RequestArea tab={tab} />;
  return <p className="hint">{VIEW_TEXTS.pickHint(MOD)}</p>;
}

function ComparePick() {
  const open = useStore((s) => s.comparePick !== null);
  if (!open) return null;
  return (
    <Suspense fallback={null}>
      <ComparePicker />
    </Suspense>
  );
}

export function Workspace() {
  return (
    <div className="workspace">
      <ComparePick />
      <Sidebar />
      <div className="main-area">
        <TabStrip />
        <MainArea />
        <StatusBar />
      </div>
    </div>
  );
}
