// Imported first by the entry module so that failures during the rest of the boot are reported too.
import { inDesktop, jsError } from "./bridge";
import { uncaughtErrorText, unhandledRejectionText, type ErrorLocation } from "../common/error-text";

export function installErrorReports(target: EventTarget, send: (message: string) => Promise<unknown>): void {
  const report = (message: string) => {
    // A failing report has nowhere better to go; it must not raise a new unhandled rejection.
    send(message).catch(() => undefined);
  };
  target.addEventListener("error", (event) => report(uncaughtErrorText(event as unknown as ErrorLocation)));
  target.addEventListener("unhandledrejection", (event) =>
    report(unhandledRejectionText((event as PromiseRejectionEvent).reason)),
  );
}

if (typeof window !== "undefined" && inDesktop()) installErrorReports(window, jsError);
