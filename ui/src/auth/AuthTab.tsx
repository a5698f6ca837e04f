// The request editor's Auth tab.
import "../tables/tables.css";
import { editSpec, useTab } from "../tables/edit";
import { AuthEditor } from "./AuthEditor";

export function AuthTab({ tabId }: { tabId: string }) {
  const tab = useTab(tabId);
  if (!tab) return null;
  return (
    <div className="editor-panel">
      <AuthEditor
        tabId={tabId}
        value={{ headers: tab.spec.headers ?? [], auth: tab.spec.auth ?? null }}
        onChange={({ headers, auth }) => editSpec(tabId, (spec) => ({ ...spec, headers, auth }))}
      />
    </div>
  );
}
