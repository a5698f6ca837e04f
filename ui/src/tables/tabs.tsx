// The request editor's Headers and Params tabs.
import { joinQuery, splitQuery } from "../spine/format";
import { editSpec, useTab } from "./edit";
import { KeyValueTable } from "./KeyValueTable";

export const HEADER_LABELS = { key: "Header", add: "Add header" } as const;
export const PARAM_LABELS = { key: "Parameter", add: "Add parameter" } as const;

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

export function ParamsTab({ tabId }: { tabId: string }) {
  const tab = useTab(tabId);
  if (!tab) return null;
  const parts = splitQuery(tab.spec.url);
  return (
    <div className="editor-panel">
      <KeyValueTable
        rows={parts.params.map(({ name, value }) => ({ name, value }))}
        keyLabel={PARAM_LABELS.key}
        addLabel={PARAM_LABELS.add}
        canDisable={false}
        onChange={(params) => editSpec(tabId, (spec) => ({ ...spec, url: joinQuery(parts.base, params, parts.hash) }))}
      />
    </div>
  );
}
