// What the root view does once, when it mounts: settings first, then the folder named at launch or the
// last one used.
import { loadSettings } from "../settings/persist";
import { openWorkspaceAt } from "../spine/actions";
import { commandBridge } from "../spine/bridge";
import { getState } from "../spine/store";

type Bridge = Pick<typeof commandBridge, "loadSettings" | "initialFolder" | "openWorkspace">;

export async function openFirstFolder(bridge: Bridge = commandBridge): Promise<void> {
  await loadSettings(bridge);
  let folder: string | null = null;
  try {
    folder = await bridge.initialFolder();
  } catch {
    folder = null;
  }
  const { settings, recent } = getState();
  const target = folder ?? (settings.reopenLastFolder ? (recent[0] ?? null) : null);
  if (target) await openWorkspaceAt(target, (root) => bridge.openWorkspace(root));
}
