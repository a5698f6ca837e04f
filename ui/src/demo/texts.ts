// What the browser demo says when something it simulates fails.
export const DEMO_TEXTS = {
  notFound: (rel: string) => `${rel} not found`,
  exists: (to: string) => `${to} already exists`,
  badFolderName: "Use a folder name without slashes",
  curlPaste: "That's a cURL command: use the Paste tab",
  importSamplesOnly: "The browser demo can only import its sample files. Open Halvero as a desktop app to import your own.",
  notCurl: "not a curl command",
  noFiles: "The browser demo can't read files, so < ./file bodies only work in the desktop app.",
  noValue: (names: string[]) => `No value for ${names.map((n) => `{{${n}}}`).join(", ")} in this environment`,
  badUrl: (url: string) => `The URL is not valid: ${url}`,
  refused: (host: string, port: number) => `Nothing is listening on ${host}:${port}`,
  cancelled: "You cancelled the request",
  unknown: (cmd: string) => `The browser demo has no answer for ${cmd}; open Halvero as a desktop app for it.`,
  missingToken: "Missing or expired token. Log in first.",
} as const;
