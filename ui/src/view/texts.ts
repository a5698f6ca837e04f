// Every text the root view and the start screen show.

export const VIEW_TEXTS = {
  pickHint: (mod: string) => `Pick a request on the left, or press ${mod} N for a new one.`,
  dropOverlay: "Drop to import Postman or OpenAPI files",
  dropNothing: "Drop a collection to import it: Postman, Insomnia, Bruno (.bru), OpenAPI, HAR or WSDL",
  closeOne: (name: string) => `Close Halvero with unsaved changes in ${name}?`,
  closeMany: (n: number) => `Close Halvero with ${n} unsaved requests?`,
  closeBody: (paths: string[], modPlus: string) =>
    `${paths.join(", ")}: these changes will be lost. Press ${modPlus}S in a tab to save it.`,
  closeOk: "Close without saving",
  loading: "Loading…",
  sidebarResize: "Resize the sidebar",
  splitResize: "Resize the request and response panes",
  notBuilt: (what: string) => `${what} is not available in this build yet.`,
  environments: "Environments",
  importTitle: "Import",
  close: "Close",
} as const;

export const START_TEXTS = {
  welcome: "Welcome to Halvero",
  createFolder: "Create a new folder…",
  openFolder: "Open a folder…",
  importCollection: "Import collection…",
  scratch: "Try a scratch request (not saved)",
  pasteCurl: "Paste a cURL command",
  recentTitle: "Recent folders",
  recentEmpty: "Folders you open will appear here.",
  leadBefore: "Requests live as plain ",
  leadAfter:
    " files in a folder you choose, so they work with git and other tools. No account, no sign-up, no sync and " +
    "no telemetry: nothing leaves this computer unless you send a request.",
  tipPalette: "Find any request, command or environment",
  tipVariables: "Type in any field to pick a variable",
  tipSend: "Send the request you're on",
} as const;
