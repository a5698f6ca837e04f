// The line at the foot of the window: what the active tab is, and the send settings that matter most.
import { modifierLabel } from "../common/platform";
import { actions } from "../spine/actions";
import type { RunState } from "../common/model";
import { activeTab, isDirty, useStore } from "../spine/store";
import { TAB_TEXTS } from "./texts";
import { useUnsavedMark } from "./unsaved";

const MOD_PLUS = modifierLabel(typeof navigator === "undefined" ? "" : navigator.platform) === "⌘" ? "⌘" : "Ctrl+";

function TabState() {
  const tab = useStore(activeTab);
  const workspace = useStore((s) => s.workspace?.name ?? null);
  const dirty = useUnsavedMark(tab !== null && isDirty(tab));
  if (!tab) return null;
  const where = tab.path ?? tab.spec.name;
  if (tab.run.kind === "sending") return <span>{TAB_TEXTS.sending(where)}</span>;
  if (tab.path !== null)
    return dirty ? (
      <span className="status-dirty">{TAB_TEXTS.statusDirty(tab.path)}</span>
    ) : (
      <span>
        <span className="status-ok" aria-hidden="true">
          ✓{" "}
        </span>
        {TAB_TEXTS.statusSaved(tab.path)}
      </span>
    );
  return <span>{workspace ? TAB_TEXTS.statusScratch(MOD_PLUS, workspace) : TAB_TEXTS.statusScratchNoFolder}</span>;
}

function httpVersion(run: RunState): string | null {
  return run.kind === "done" ? run.result.response.httpVersion || null : null;
}

export function StatusBar() {
  const settings = useStore((s) => s.settings);
  const version = useStore((s) => {
    const tab = activeTab(s);
    return tab ? httpVersion(tab.run) : null;
  });
  const proxyOn = settings.proxyEnabled && settings.proxyUrl !== "";
  return (
    <footer className="statusbar" aria-label={TAB_TEXTS.statusLabel}>
      <TabState />
      <span className="status-fill" />
      {version && <span className="status-item">{version}</span>}
      <button
        type="button"
        className="status-btn"
        title={proxyOn ? settings.proxyUrl : TAB_TEXTS.proxySettings}
        onClick={() => actions.showView("settings", "proxy")}
      >
        {proxyOn ? TAB_TEXTS.proxyOn : TAB_TEXTS.proxyOff}
      </button>
      <button
        type="button"
        className={settings.verifyTls ? "status-btn" : "status-btn status-warn"}
        onClick={() => actions.showView("settings", "requests")}
      >
        {TAB_TEXTS.tlsVerify(settings.verifyTls)}
      </button>
      <button type="button" className="status-btn" onClick={() => actions.showView("settings", "keyboard")}>
        {TAB_TEXTS.shortcuts(MOD_PLUS)}
      </button>
      <span className="status-item">{TAB_TEXTS.version}</span>
    </footer>
  );
}
