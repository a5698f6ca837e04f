// Every text the spine shows or answers with.

export function desktopOnlyText(cmd: string): string {
  return `"${cmd}" only works in the desktop app`;
}

export const BRIDGE_TEXTS = {
  cliDesktopOnly: "Only the desktop app can install the command-line tool",
  openFolderDesktopOnly: "Opening a folder works in the desktop app",
  openFolderTitle: "Open a folder of requests",
  importTitle: "Import collections or API descriptions",
  brunoTitle: "Choose a Bruno collection folder",
} as const;

export const NOTIFY_TEXTS = {
  dismiss: "Dismiss",
  notifications: "Notifications",
  cancel: "Cancel",
  save: "Save",
  ok: "OK",
} as const;

export const RUN_NOTES = {
  binary: "Binary body, not stored",
  tooLarge: "Body over 5 MB, not stored",
  truncated: "Body was cut off when downloaded",
} as const;

export const UNTITLED_REQUEST = "Untitled request";
