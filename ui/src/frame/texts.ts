// Every text the window frame, its menus, the start screen and the new-folder dialog show.

export const FRAME_TEXTS = {
  cut: "Cut",
  copy: "Copy",
  paste: "Paste",
  selectAll: "Select all",
  minimize: "Minimize",
  maximize: "Maximize",
  restore: "Restore",
  close: "Close",
} as const;

export const START_FRAME_TEXTS = {
  couldntOpen: "Couldn't open ",
  movedOrDeleted: ": the folder was moved or deleted.",
  removeFromList: "Remove from list",
  notFound: "not found",
  notFoundTitle: (path: string) => `${path} (not found)`,
  wasMoved: (path: string) => `${path} was moved or deleted`,
  open: "Open",
  reveal: (platform: "mac" | "windows" | "linux") =>
    platform === "mac" ? "Reveal in Finder" : platform === "windows" ? "Show in Explorer" : "Show in folder",
  copyPath: "Copy path",
  pathCopied: "Path copied",
} as const;

export const NEW_FOLDER_TEXTS = {
  titleCreate: "Create a new folder",
  titleImport: "Import into a new folder",
  name: "Name",
  nameLabel: "Folder name",
  location: "Location",
  choose: "Choose…",
  hint: (location: string, name: string) =>
    [`Creates ${location || "…"}/${name || "…"} with a starter request, a `, " environment and a .gitignore for secrets."] as const,
  hintImport: " Then you pick the collection or API file to import.",
  badName: "Use a name without / \\ : * ? \" < > |",
  cancel: "Cancel",
  create: "Create folder",
  createImport: "Create and import…",
  defaultName: "my-api",
  created: (name: string) => `Created ${name}`,
  createFailed: (error: string) => `Could not create the folder: ${error}`,
} as const;
