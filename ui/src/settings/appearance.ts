// Puts the settings that change the look on the page: code font and size, density and zoom.
import { inDesktop, shellWindow } from "../spine/bridge";
import { appliedCodeFamily, clampScale, codeLineHeight, type Settings } from "./settings";

let appliedZoom = 1;

// Inside the shell the webview zooms (text stays crisp); a browser, or a shell that refuses, gets CSS zoom.
function zoomTo(root: HTMLElement, scale: number): void {
  const cssZoom = () => root.style.setProperty("zoom", String(scale));
  if (!inDesktop()) return cssZoom();
  shellWindow.setZoom(scale).then(
    () => root.style.removeProperty("zoom"),
    () => cssZoom(),
  );
}

export function applyAppearance(settings: Settings, root: HTMLElement | undefined = globalThis.document?.documentElement): void {
  if (!root) return;
  root.style.setProperty("--monof", appliedCodeFamily(settings));
  root.style.setProperty("--code-size", `${settings.codeSize}px`);
  root.style.setProperty("--code-lh", `${codeLineHeight(settings.codeSize)}px`);
  root.dataset.density = settings.density;
  const scale = clampScale(settings.uiScale);
  if (scale !== appliedZoom) {
    appliedZoom = scale;
    zoomTo(root, scale);
  }
}

// For tests: the zoom the page starts with.
export function resetAppliedZoom(): void {
  appliedZoom = 1;
}
