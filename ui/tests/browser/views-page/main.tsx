// The notification area and its dialogs on a bare page, built with the interface's own configuration (so
// through the same React-compatible layer as the interface) for the browser tests to drive.
import "../../../src/styles.css";
import { createRoot } from "react-dom/client";
import { NotificationProvider } from "../../../src/spine/Notifications";
import { ask, confirm, toast } from "../../../src/spine/notify";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <NotificationProvider>
      <button type="button">Before</button>
    </NotificationProvider>,
  );
}
Object.assign(window, { notify: { ask, confirm, toast } });
document.body.dataset.ready = "true";
