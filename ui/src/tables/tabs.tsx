// The request editor's Headers tab.
import { editSpec, useTab } from "./edit";
import { KeyValueTable } from "./KeyValueTable";

export const HEADER_LABELS = { key: "Header", add: "Add header" } as const;

export function HeadersTab({ tabId }: { tabId: string }) {
  const tab = useTab(tabId);
  if (!tab) return null;
  return (
    <div className="editor-panel">
      <KeyValueTable
        rows={tab.spec.headers ?? []}
        keyLabel={HEADER_LABELS.key}
        addLabel={HEADER_LABELS.add}
        onChange={(headers) => editSpec(tabId, (spec) => ({ ...spec, headers }))}
      />
    </div>
  );
}
