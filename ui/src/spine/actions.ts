// The action object: what views and shortcuts ask the application to do. The spine carries the actions the
// root view needs; tab, send, palette and import features add theirs (`registerActions`) when they load.
import { errorText } from "../common/error-text";
import { commandBridge } from "./bridge";
import type { HistoryEntry, ImportFile, Workspace } from "../common/model";
import { writeStored, STORAGE_KEYS } from "./storage";
import { getState, setState, type View } from "./store";

export interface Actions {
  openFolder(path?: string): Promise<void>;
  showView(view: View, section?: string): void;
  setEnv(name: string | null): void;
  activate(id: string): void;
  openImport(files?: ImportFile[], tab?: "file" | "paste", preferRoot?: boolean): void;
  // Added by the features that own them.
  send?(id: string): void;
  cancel?(id: string): void;
  grpcCancel?(id: string): void;
  save?(id: string): void;
  newTab?(): void;
  closeTab?(id: string): void;
  openPalette?(): void;
  // Tab and folder actions (src/tabs).
  openFile?(path: string, quiet?: boolean): Promise<void>;
  refreshTree?(): Promise<void>;
  rememberTabs?(): void;
  adoptWorkspace?(workspace: Workspace): void;
  // The folder settings dialog (src/folder); "" is the workspace folder itself.
  openFolderSettings?(folder: string): void;
  // History and comparison (src/history).
  openHistory?(entry: HistoryEntry): void;
  clearHistory?(): Promise<void>;
  toggleHistSel?(id: string): void;
  compare?(a: string, b: string, tabId?: string | null): void;
  openComparePick?(tabId: string, against: string): void;
  cancelComparePick?(): void;
  closeCompare?(tabId: string): void;
}

// The features a folder needs (tabs, sending, history and their views) arrive in a script of their own,
// loaded on first use: the start screen does not wait for them. The root view names the loader; whatever
// needs those features waits for `loadFeatures` first. A failed load is tried again by the next caller.
let featureLoader: () => Promise<unknown> = () => Promise.resolve();
let featuresLoading: Promise<void> | null = null;

export function setFeatureLoader(load: () => Promise<unknown>): void {
  featureLoader = load;
  featuresLoading = null;
}

export function loadFeatures(): Promise<void> {
  featuresLoading ??= featureLoader().then(
    () => undefined,
    (error: unknown) => {
      featuresLoading = null;
      throw error;
    },
  );
  return featuresLoading;
}

// Shows the folder, or why it could not be opened.
export async function openWorkspaceAt(
  root: string,
  openWorkspace: (root: string) => Promise<Workspace> = commandBridge.openWorkspace,
): Promise<void> {
  try {
    // The folder's features load while the shell reads the folder.
    const [workspace] = await Promise.all([openWorkspace(root), loadFeatures()]);
    if (actions.adoptWorkspace) actions.adoptWorkspace(workspace);
    else setState({ workspace, wsError: null });
  } catch (error) {
    setState({ wsError: errorText(error) });
  }
}

async function openFolder(path?: string): Promise<void> {
  let root = path ?? null;
  if (root === null) {
    try {
      root = await commandBridge.pickFolder();
    } catch (error) {
      setState({ wsError: errorText(error) });
      return;
    }
  }
  if (root !== null) await openWorkspaceAt(root);
}

export const actions: Actions = {
  openFolder,
  showView(view, section = "general") {
    setState({ view, settingsSection: section, envMenu: false });
  },
  setEnv(name) {
    const root = getState().workspace?.root;
    if (root) writeStored(STORAGE_KEYS.env(root), name);
    setState({ envName: name, envMenu: false });
  },
  activate(id) {
    setState({ activeId: id, view: "workspace" });
  },
  openImport(files = [], tab = "file", preferRoot = false) {
    setState({ importDialog: { files, tab, preferRoot } });
  },
};

export function registerActions(more: Partial<Actions>): void {
  Object.assign(actions, more);
}
