// The window has no system frame: this bar is the drag handle and carries the window's own controls.
import { useEffect, useState } from "react";
import { inDesktop, shellWindow } from "../spine/bridge";
import { platformOf } from "../common/platform";
import { Mark } from "./Mark";
import { TopBarMiddle } from "../palette/TopBarMiddle";

const DRAG = { "data-halvero-drag-region": "" };

function ControlIcon({ kind }: { kind: "minimize" | "maximize" | "restore" | "close" }) {
  const line = { stroke: "currentColor", strokeWidth: 1, fill: "none" };
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
      {kind === "minimize" && <path d="M0 5.5h10" {...line} />}
      {kind === "maximize" && <rect x="0.5" y="0.5" width="9" height="9" {...line} />}
      {kind === "restore" && (
        <>
          <rect x="0.5" y="2.5" width="7" height="7" {...line} />
          <path d="M2.5 2.5v-2h7v7h-2" {...line} />
        </>
      )}
      {kind === "close" && <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" {...line} />}
    </svg>
  );
}

function useWindowState(active: boolean) {
  const [maximized, setMaximized] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  useEffect(() => {
    if (!active) return;
    let live = true;
    const read = () => {
      shellWindow.isMaximized().then((v) => live && setMaximized(v === true), () => undefined);
      shellWindow.isFullscreen().then((v) => live && setFullscreen(v === true), () => undefined);
    };
    read();
    window.addEventListener("resize", read);
    return () => {
      live = false;
      window.removeEventListener("resize", read);
    };
  }, [active]);
  return { maximized, fullscreen };
}

export function TitleBar() {
  const showControls = inDesktop() && platformOf(navigator.userAgent) !== "mac";
  const { maximized, fullscreen } = useWindowState(showControls);
  // Control failures are left unhandled on purpose: they reach the native log through the error reports.
  return (
    <header className={fullscreen ? "topbar fullscreen" : "topbar"} {...DRAG}>
      <div className="brand" {...DRAG}>
        <Mark size={16} />
        <span>Halvero</span>
      </div>
      <TopBarMiddle />
      {showControls && (
        <div className="window-controls">
          <button type="button" aria-label="Minimize" title="Minimize" onClick={() => void shellWindow.minimize()}>
            <ControlIcon kind="minimize" />
          </button>
          <button
            type="button"
            aria-label={maximized ? "Restore" : "Maximize"}
            title={maximized ? "Restore" : "Maximize"}
            onClick={() => void shellWindow.toggleMaximize()}
          >
            <ControlIcon kind={maximized ? "restore" : "maximize"} />
          </button>
          <button
            type="button"
            className="close"
            aria-label="Close"
            title="Close"
            onClick={() => void shellWindow.close()}
          >
            <ControlIcon kind="close" />
          </button>
        </div>
      )}
    </header>
  );
}
