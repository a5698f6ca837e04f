// Every text the tree, its operations and its menus show.
import { BAD_NAME_CHARS } from "./paths";
import type { Platform } from "../common/platform";

export const trashWord = (p: Platform) => (p === "windows" ? "Recycle Bin" : "Trash");
export const revealWord = (p: Platform) =>
  p === "mac" ? "Reveal in Finder" : p === "windows" ? "Show in Explorer" : "Show in folder";

export const TREE_TEXTS = {
  noWorkspace: "Open a folder first",
  badName: `Names can't contain ${BAD_NAME_CHARS.join(" ")}`,
  currentName: "That's the current name",
  nameLabel: "Name",
  create: "Create",
  renameOk: "Rename",
  newRequestIn: (dir: string) => (dir === "" ? "New request" : `New request in ${dir}`),
  newFolderIn: (dir: string) => (dir === "" ? "New folder" : `New folder in ${dir}`),
  renameTitle: (isFolder: boolean) => `Rename ${isFolder ? "folder" : "request"}`,
  insideItself: "A folder can't go inside itself",
  trashTitle: (isFolder: boolean, trash: string) => `Move ${isFolder ? "folder" : "request"} to the ${trash}?`,
  trashBody: (isFolder: boolean, name: string, trash: string) =>
    isFolder
      ? `"${name}" and everything in it will be moved to the ${trash}. You can restore it from there.`
      : `"${name}" will be moved to the ${trash}. You can restore it from there.`,
  trashOk: (trash: string) => `Move to ${trash}`,
  trashed: (name: string, trash: string) => `Moved ${name} to the ${trash}`,
  pathCopied: "Path copied",
  curlCopied: "Copied as cURL",
} as const;

export const MENU_TEXTS = {
  open: "Open",
  send: "Send",
  rename: "Rename…",
  duplicate: "Duplicate",
  generateCode: "Generate code…",
  copyCurl: "Copy as cURL",
  copyPath: "Copy path",
  newRequest: "New request…",
  newFolder: "New folder…",
  runFolder: "Run folder…",
  folderSettings: "Folder settings…",
  exportPostman: "Export as Postman collection…",
  exportOpenApi: "Export as OpenAPI…",
  exportDocs: "Export docs (HTML)…",
  compareOpenApi: "Compare with OpenAPI…",
  expand: "Expand",
  collapse: "Collapse",
  refresh: "Refresh",
  collapseAll: "Collapse all folders",
  expandAll: "Expand all folders",
  copyFolderPath: "Copy folder path",
  clearHistory: "Clear history",
} as const;

export const SIDEBAR_TEXTS = {
  files: "Files",
  history: "History",
  git: "Git",
  tabsLabel: "Sidebar",
  filterLabel: "Filter requests",
  filterPlaceholder: "Filter",
  treeLabel: "Requests",
  empty: (modPlus: string) => `No .http files here yet. Press ${modPlus}N for a new request.`,
  noMatch: (filter: string) => `No requests match “${filter}”.`,
  newRequest: "New request",
  historyEmpty: "Requests you send show up here.",
  gitPanel: "The Git panel",
  newKind: "New request of another kind",
  newKindTip: "GraphQL, WebSocket or gRPC",
  importRow: "Import…",
  kindHttp: "HTTP request",
  kindGraphql: "GraphQL request",
  kindWebsocket: "WebSocket",
  kindGrpc: "gRPC request",
  graphqlName: "New GraphQL request",
  websocketName: "New WebSocket",
  grpcName: "New gRPC request",
} as const;

export const VARIABLE_TEXTS = {
  noWorkspace: "Open a folder to save variables",
  title: (env: string) => `New variable in ${env}`,
  nameLabel: "Name",
  valueLabel: (name: string) => `Value of {{${name}}}`,
  ok: "Save variable",
  valueHint: (value: string) => `Value: ${value}`,
  badName: "Use letters, digits, _ . or -, starting with a letter",
  badNameToast: "Variable names use letters, digits, _ . or -, starting with a letter",
  replaces: (name: string, env: string) => `This replaces the current value of {{${name}}} in ${env}.`,
  keepPrivate: "Keep it out of git (http-client.private.env.json)",
  saved: (name: string, env: string) => `Saved {{${name}}} in ${env}`,
  saveFailed: (error: string) => `Could not save the variable: ${error}`,
} as const;
