// The root view: the title bar and, until the workspace views exist, the start screen.
import { useEffect, useLayoutEffect } from "react";
import { modifierLabel } from "../common/platform";
import { openFirstFolder, useStore } from "../store";
import { StartScreen } from "./StartScreen";
import { TitleBar } from "./TitleBar";

export function App({ onFirstRender }: { onFirstRender: () => void }) {
  const theme = useStore((s) => s.theme);
  const workspace = useStore((s) => s.workspace);

  useLayoutEffect(() => {
    document.documentElement.className = `t-${theme}`;
  }, [theme]);

  useEffect(() => {
    onFirstRender();
    void openFirstFolder();
  }, [onFirstRender]);

  return (
    <div className="app">
      <TitleBar />
      <main>
        {workspace ? (
          <p className="hint">Pick a request on the left, or press {modifierLabel(navigator.platform)} N for a new one.</p>
        ) : (
          <StartScreen />
        )}
      </main>
    </div>
  );
}
