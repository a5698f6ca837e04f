// Every text the send flow shows, announces or fails with.

export const SEND_TEXTS = {
  enterUrl: "Enter a URL first",
  sending: (method: string, label: string) => `Sending ${method} ${label}`,
  done: (status: number, statusText: string, ms: number) => `${status} ${statusText}, ${ms} milliseconds`,
  cancelled: "Request cancelled",
  failed: (what: string) => `Request failed: ${what}`,
  postFailed: (message: string, line?: number) =>
    `Response handler failed${line !== undefined ? ` at line ${line}` : ""}: ${message}`,
  testsFailed: (n: number) => (n === 1 ? "1 test failed" : `${n} tests failed`),
  preFailed: (message: string, line?: number) =>
    `The pre-request script failed${line !== undefined ? ` at line ${line}` : ""}: ${message}`,
  openFolderForRefs: (token: string) => `{{${token}}}: open a folder to use other requests' responses`,
  noSuchRequest: (token: string, name: string) =>
    `{{${token}}}: there is no request named "${name}" in this folder. Name one with # @name ${name}, or use its file name.`,
  loop: (names: string[]) => `Requests reference each other in a loop: ${names.join(" → ")}`,
  noStoredRun: (token: string, name: string) =>
    `{{${token}}}: "${name}" has no stored response yet. Send it first, or turn on "Run referenced requests first" in Settings.`,
  depFailed: (name: string, what: string) => `Sending "${name}" first failed: ${what}`,
  openFolderFirst: "Open a folder first",
} as const;
