// Entry module. The error reports are imported first so that a failure anywhere later in the boot is seen.
import "./report-errors";
import "./styles.css";
import { createRoot } from "react-dom/client";
import { appReady, inDesktop } from "./bridge";
import { App } from "./view/App";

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

const container = document.getElementById("root");
if (container) createRoot(container).render(<App onFirstRender={reportReady} />);
