// The request editor's Scripts tab: the pre-request and post-response scripts.
import "../tables/tables.css";
import { editSpec, useTab } from "../tables/edit";
import { storedScript } from "./model";
import { ScriptBox } from "./ScriptBox";
import { SCRIPT_TEXTS as T } from "./texts";

export function ScriptsTab({ tabId }: { tabId: string }) {
  const tab = useTab(tabId);
  if (!tab) return null;
  return (
    <div className="editor-panel">
      <ScriptBox
        title={T.pre}
        hint={T.preHint}
        label={T.label(T.pre)}
        placeholder={T.prePlaceholder}
        value={tab.spec.preScript}
        onChange={(text) => editSpec(tabId, (spec) => ({ ...spec, preScript: storedScript(text) }))}
      />
      <ScriptBox
        title={T.post}
        hint={T.postHint}
        label={T.label(T.post)}
        placeholder={T.postPlaceholder}
        value={tab.spec.postScript}
        onChange={(text) => editSpec(tabId, (spec) => ({ ...spec, postScript: storedScript(text) }))}
      />
      <p className="lead">
        {T.apiLead}
        {T.api.map((entry, i) => (
          <span key={entry}>
            {i > 0 && " · "}
            <code>{entry}</code>
          </span>
        ))}
        {T.apiTail}
      </p>
    </div>
  );
}
