// The folder settings as the dialog edits them.
import type { FolderSettings } from "../common/model";

// The native side leaves out (or sends null for) whatever the folder does not set.
export function folderSettingsOf(read: Partial<FolderSettings> | null): FolderSettings {
  return {
    headers: read?.headers ?? [],
    auth: read?.auth ?? null,
    variables: read?.variables ?? {},
    preScript: read?.preScript ?? null,
    postScript: read?.postScript ?? null,
    docs: read?.docs ?? null,
  };
}
