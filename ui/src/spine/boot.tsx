// The page's start: wait briefly for the fonts (so the first frame does not reflow), render the root
// inside the notification area, and tell the shell when the page answers input.
import { createRoot } from "react-dom/client";
import { App } from "../view/App";
import { appReady, inDesktop, installBrowserDemo } from "./bridge";
import { NotificationProvider } from "./Notifications";

export const FONT_WAIT_MS = 400;

interface FontLoader {
  load(font: string): Promise<unknown>;
}

// Whichever comes first: the three faces of the first frame, or the deadline. Faces the page does not
// ship resolve at once.
export function waitForFonts(fonts: FontLoader | undefined, sans: string, mono: string, ms = FONT_WAIT_MS): Promise<void> {
  if (!fonts) return Promise.resolve();
  const loads = Promise.all([fonts.load(`13px ${sans}`), fonts.load(`600 13px ${sans}`), fonts.load(`12.5px ${mono}`)]);
  const deadline = new Promise<void>((resolve) => setTimeout(resolve, ms));
  return Promise.race([loads.then(() => undefined, () => undefined), deadline]);
}

let readyReported = false;

// Two frames after the first render the page has painted and answers input: that is "ready".
function reportReady(): void {
  if (readyReported || !inDesktop()) return;
  readyReported = true;
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      appReady(Math.round(performance.now())).catch(() => undefined);
    }),
  );
}

export async function boot(container: HTMLElement): Promise<void> {
  // Without the desktop shell the page is the browser demo; the desktop never loads that module.
  if (!inDesktop()) {
    const { createDemo, benchCount } = await import("../demo");
    installBrowserDemo(createDemo(benchCount(location.search)));
  } else {
    // WebKitGTK knows no `system-ui` family: the name costs a failed font lookup in the first layout (about
    // 13 ms on the test machine) and the text falls through to `sans-serif` anyway. Browsers, where the demo
    // runs, do know it.
    document.documentElement.style.setProperty("--font-sans", "sans-serif");
  }
  const style = getComputedStyle(document.documentElement);
  await waitForFonts(
    document.fonts,
    style.getPropertyValue("--font-sans").trim() || "sans-serif",
    style.getPropertyValue("--monof").trim() || "monospace",
  );
  createRoot(container).render(
    <NotificationProvider>
      <App onFirstRender={reportReady} />
    </NotificationProvider>,
  );
}
