// The root view: the title bar, then the settings view, the start screen or the workspace; it opens the
// first folder and owns the window's global input. Heavy views load on first use.
import { lazy, Suspense, useEffect, useLayoutEffect, useState, type ComponentType } from "react";
import { ContextMenuHost } from "../frame/context-menu";
import { NewFolderDialog } from "../frame/NewFolderDialog";
import { loadFeatures, setFeatureLoader } from "../spine/actions";
import { useStore } from "../spine/store";
import { installCloseGuard } from "./close-guard";
import { installGlobalInput } from "./global-input";
import { openFirstFolder } from "./mount";
import { StartScreen } from "./StartScreen";
import { VIEW_TEXTS } from "./texts";
import { TitleBar } from "./TitleBar";
import { PaletteHost } from "../palette/TopBarMiddle";
import "../palette/host";
import { useOpenFolder } from "../folder/open";

// The workspace and the features it carries (tabs, sending, history) load with the first folder or tab;
// the start screen, the first thing most starts show, does not wait for them.
let WorkspaceView: ComponentType | null = null;
setFeatureLoader(() =>
  import("./Workspace").then((m) => {
    WorkspaceView = m.Workspace;
  }),
);
// Only when a tab appears before a folder's features were asked for (a feature loaded by another view).
const LaterWorkspace = lazy(() => loadFeatures().then(() => ({ default: WorkspaceView ?? (() => null) })));

const SettingsView = lazy(() => import("../settings/SettingsView"));
const ImportDialog = lazy(() => import("./later/ImportDialog"));
const FolderSettingsHost = lazy(() => import("../folder/FolderSettingsDialog"));

function FolderSettings() {
  const open = useOpenFolder() !== null;
  return open ? (
    <Suspense fallback={null}>
      <FolderSettingsHost />
    </Suspense>
  ) : null;
}

function Body() {
  const view = useStore((s) => s.view);
  const welcome = useStore((s) => s.workspace === null && s.tabs.length === 0);
  if (view === "settings")
    return (
      <Suspense fallback={<p className="dim-text">{VIEW_TEXTS.loading}</p>}>
        <SettingsView />
      </Suspense>
    );
  if (welcome) return <StartScreen />;
  return WorkspaceView ? (
    <WorkspaceView />
  ) : (
    <Suspense fallback={null}>
      <LaterWorkspace />
    </Suspense>
  );
}

export function App({ onFirstRender }: { onFirstRender: () => void }) {
  const theme = useStore((s) => s.theme);
  const importOpen = useStore((s) => s.importDialog !== null);
  const [dragging, setDragging] = useState(false);

  useLayoutEffect(() => {
    document.documentElement.className = `t-${theme}`;
  }, [theme]);

  // In the commit itself, so the two frames the boot waits for start at the first render: a passive
  // effect runs only after the next frame has been painted, which would add a frame to the start.
  useLayoutEffect(onFirstRender, [onFirstRender]);

  useEffect(() => {
    void openFirstFolder();
  }, []);

  useEffect(() => {
    const stopInput = installGlobalInput(setDragging);
    const stopGuard = installCloseGuard();
    return () => {
      stopInput();
      stopGuard();
    };
  }, []);

  return (
    <div className="app">
      <TitleBar />
      <main>
        <Body />
      </main>
      {dragging && !importOpen && (
        <div className="drop-overlay" aria-hidden="true">
          <p>{VIEW_TEXTS.dropOverlay}</p>
        </div>
      )}
      <PaletteHost />
      {importOpen && (
        <Suspense fallback={null}>
          <ImportDialog />
        </Suspense>
      )}
      <NewFolderDialog />
      <FolderSettings />
      <ContextMenuHost />
    </div>
  );
}
