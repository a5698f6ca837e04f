// The panes under the editor tabs. Params and the WebSocket message script are the editor's own; the
// tables, body, auth, assert and scripts editors come from their features and are mounted here by id.
import { memo, Suspense, useState, type ComponentType } from "react";
import type { KeyValue } from "../common/model";
import { tabActions } from "../tabs/actions";
import { type Tab } from "../spine/store";
import { VarInput, VarTextArea } from "../fields";
import { looksJson } from "../fields/mirror";
import { Icon } from "../frame/icons";
import { appendStep, paramsOf, requestKind, withParams, type EditorTabId } from "./model";
import { EDITOR_TEXTS } from "./texts";

export type PaneProps = { tabId: string };

// Filled in by the features that own these panes; until then the editor shows what it can itself.
export const paneSlots: Partial<Record<EditorTabId, ComponentType<PaneProps>>> = {};

export function registerPane(id: EditorTabId, pane: ComponentType<PaneProps>): void {
  paneSlots[id] = pane;
}

interface KvProps {
  rows: KeyValue[];
  keyLabel: string;
  addLabel: string;
  onChange: (rows: KeyValue[]) => void;
}

// A plain key-value list for the params (and the headers until their table is mounted).
function KvRows({ rows, keyLabel, addLabel, onChange }: KvProps) {
  const set = (i: number, patch: Partial<KeyValue>) => onChange(rows.map((row, j) => (j === i ? { ...row, ...patch } : row)));
  return (
    <div className="ed-kv">
      {rows.map((row, i) => (
        <div className="ed-kv-row" key={i}>
          <VarInput value={row.name} label={keyLabel} placeholder={keyLabel} onChange={(name) => set(i, { name })} />
          <VarInput value={row.value} label={EDITOR_TEXTS.value} placeholder={EDITOR_TEXTS.value} nameHint={row.name} onChange={(value) => set(i, { value })} />
          <button type="button" className="icon-btn" aria-label={EDITOR_TEXTS.remove(row.name)} title={EDITOR_TEXTS.remove(row.name)} onClick={() => onChange(rows.filter((_, j) => j !== i))}>
            <Icon name="trash" size={16} />
          </button>
        </div>
      ))}
      <button type="button" className="btn btn-small ed-add" onClick={() => onChange([...rows, { name: "", value: "", enabled: true }])}>
        <Icon name="add" size={14} />
        {addLabel}
      </button>
    </div>
  );
}

export function ParamsPane({ tab }: { tab: Tab }) {
  // The URL is the only store, and it cannot hold a row with neither name nor value: rows just added
  // are kept here until they get some text.
  const [pending, setPending] = useState(0);
  const blankRow = { name: "", value: "", enabled: true };
  const rows = [...paramsOf(tab.spec.url), ...Array.from({ length: pending }, () => blankRow)];
  return (
    <div className="ed-pane-body">
      <KvRows
        rows={rows}
        keyLabel={EDITOR_TEXTS.queryParam}
        addLabel={EDITOR_TEXTS.addParam}
        onChange={(next) => {
          setPending(next.filter((row) => row.name === "" && row.value === "").length);
          tabActions.edit(tab.id, (spec) => ({ ...spec, url: withParams(spec.url, next) }));
        }}
      />
      <p className="hint ed-hint">{EDITOR_TEXTS.paramsHint}</p>
    </div>
  );
}

export function HeadersFallback({ tab }: { tab: Tab }) {
  return (
    <div className="ed-pane-body">
      <KvRows
        rows={tab.spec.headers ?? []}
        keyLabel={EDITOR_TEXTS.header}
        addLabel={EDITOR_TEXTS.addHeader}
        onChange={(headers) => tabActions.edit(tab.id, (spec) => ({ ...spec, headers }))}
      />
    </div>
  );
}

export function BodyFallback({ tab }: { tab: Tab }) {
  const body = tab.spec.body ?? "";
  return (
    <div className="ed-pane-fill">
      <VarTextArea
        value={body}
        json={looksJson(body)}
        label={EDITOR_TEXTS.bodyLabel}
        onChange={(text) => tabActions.edit(tab.id, (spec) => ({ ...spec, body: text === "" ? null : text }))}
      />
    </div>
  );
}

export function MessageScriptPane({ tab }: { tab: Tab }) {
  const script = tab.spec.body ?? "";
  const set = (text: string) => tabActions.edit(tab.id, (spec) => ({ ...spec, body: text === "" ? null : text }));
  return (
    <div className="ed-pane-fill">
      <div className="ed-ws-bar">
        <p className="hint">
          {EDITOR_TEXTS.wsHintBefore}
          <code>===</code>
          {EDITOR_TEXTS.wsHintMid}
          <code>=== wait-for-server</code>
          {EDITOR_TEXTS.wsHintAfter}
        </p>
        {script.trim() !== "" && (
          <button type="button" className="btn btn-small" onClick={() => set(appendStep(script, "==="))}>
            {EDITOR_TEXTS.wsMessage}
          </button>
        )}
        <button type="button" className="btn btn-small" onClick={() => set(appendStep(script, "=== wait-for-server"))}>
          {EDITOR_TEXTS.wsWait}
        </button>
      </div>
      <VarTextArea value={script} json={looksJson(script)} label={EDITOR_TEXTS.wsLabel} placeholder={EDITOR_TEXTS.wsPlaceholder3} onChange={set} />
    </div>
  );
}

const STAND_INS: Record<EditorTabId, string> = {
  params: EDITOR_TEXTS.params,
  headers: "The headers table",
  body: "The body editor",
  auth: "The auth editor",
  asserts: "The Assert tab",
  scripts: "The scripts editor",
};

type EditorPaneProps = { tab: Tab; id: EditorTabId };

// The panes read the tab's id and request only: a run's progress and its answer replace the tab, and
// drew the open pane again each time for nothing.
export const EditorPane = memo(
  EditorPaneNow,
  (a: EditorPaneProps, b: EditorPaneProps) => a.id === b.id && a.tab.id === b.tab.id && a.tab.spec === b.tab.spec,
);

function EditorPaneNow({ tab, id }: EditorPaneProps) {
  const kind = requestKind(tab.spec);
  if (id === "params") return <ParamsPane tab={tab} />;
  if (id === "body" && kind === "websocket") return <MessageScriptPane tab={tab} />;
  if (id === "body" && kind === "grpc") return <p className="hint ed-pane-body">{EDITOR_TEXTS.notBuilt(EDITOR_TEXTS.grpcEditor)}</p>;
  const Slot = paneSlots[id];
  if (Slot)
    return (
      <Suspense fallback={<p className="hint">{EDITOR_TEXTS.notBuilt(STAND_INS[id])}</p>}>
        <Slot tabId={tab.id} />
      </Suspense>
    );
  if (id === "headers") return <HeadersFallback tab={tab} />;
  if (id === "body") return <BodyFallback tab={tab} />;
  return <p className="hint ed-pane-body">{EDITOR_TEXTS.notBuilt(STAND_INS[id])}</p>;
}
