// The request editor's Body tab.
import "../tables/tables.css";
import { useStore } from "../spine/store";
import { editSpec, useTab } from "../tables/edit";
import { BodyEditor } from "./BodyEditor";

export function BodyTab({ tabId }: { tabId: string }) {
  const tab = useTab(tabId);
  const root = useStore((s) => s.workspace?.root ?? null);
  if (!tab) return null;
  return (
    <div className="editor-panel body-panel">
      <BodyEditor
        root={root}
        requestPath={tab.path}
        value={{ headers: tab.spec.headers ?? [], body: tab.spec.body ?? null }}
        onChange={({ headers, body }) => editSpec(tabId, (spec) => ({ ...spec, headers, body }))}
      />
    </div>
  );
}
