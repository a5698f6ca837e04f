// The bridge the tree's operations use (tests put a recording one in its place), and the tab members
// they lean on.
import type { RequestSpec } from "../common/model";
import { actions, type Actions } from "../spine/actions";
import { commandBridge } from "../spine/bridge";
import { getState, setState } from "../spine/store";

type Bridge = Pick<
  typeof commandBridge,
  | "openWorkspace"
  | "createRequest"
  | "createFolder"
  | "renamePath"
  | "readRequest"
  | "saveRequest"
  | "setOrder"
  | "duplicateRequest"
  | "trashPath"
  | "reveal"
  | "toCurl"
  | "setEnvVar"
>;

// The tab members the tab feature registers; until it has, the tree does the little it needs itself.
type TabActions = Actions & {
  openFile?(path: string, quiet?: boolean): Promise<void>;
  refreshTree?(): Promise<void>;
  rememberTabs?(): void;
  openCodeGen?(spec: RequestSpec): void;
};

export let bridge: Bridge = commandBridge;
// Tests drive the operations against a recording bridge.
export function useTreeBridge(next: Bridge): void {
  bridge = next;
}

export const tabActions = () => actions as TabActions;

export async function refreshTree(): Promise<void> {
  const own = tabActions().refreshTree;
  if (own) return own();
  const root = getState().workspace?.root;
  if (!root) return;
  const workspace = await bridge.openWorkspace(root);
  if (getState().workspace?.root === root) setState({ workspace });
}

