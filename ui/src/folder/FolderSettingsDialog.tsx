// The folder settings dialog: a folder's (or the whole workspace's) .folder.json, with the headers,
// auth, variables, scripts and notes every request inside inherits.
import { useEffect, useState } from "react";
import { errorText } from "../common/error-text";
import type { FolderSettings, KeyValue } from "../common/model";
import { Modal } from "../frame/Modal";
import { AuthEditor } from "../auth/AuthEditor";
import { closeFolderSettings, useOpenFolder } from "./open";
import { commandBridge } from "../spine/bridge";
import { toast } from "../spine/notify";
import { useStore } from "../spine/store";
import { KeyValueTable } from "../tables/KeyValueTable";
import { VarArea } from "../tables/fields";
import { rowsToVariables, variablesToRows } from "../tables/rows";
import { ScriptBox } from "../scripts/ScriptBox";
import { storedScript } from "../scripts/model";
import { folderSettingsOf } from "./model";
import { FOLDER_TEXTS as T } from "./texts";
import "../tables/tables.css";

export default function FolderSettingsHost() {
  const folder = useOpenFolder();
  const root = useStore((s) => s.workspace?.root ?? null);
  if (folder === null || root === null) return null;
  return <FolderSettingsDialog key={`${root}\n${folder}`} root={root} folder={folder} />;
}

type Section = keyof typeof T.tabs;
const SECTIONS: Section[] = ["headers", "variables", "auth", "scripts", "docs"];

function FolderSettingsDialog({ root, folder }: { root: string; folder: string }) {
  const workspaceName = useStore((s) => s.workspace?.name ?? "");
  const [settings, setSettings] = useState<FolderSettings | null>(null);
  // The variables as table rows while editing: blank and repeated names only resolve when saved.
  const [variableRows, setVariableRows] = useState<KeyValue[]>([]);
  const [changed, setChanged] = useState(false);
  const [section, setSection] = useState<Section>("headers");
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    commandBridge.readFolder(root, folder).then(
      (answer) => {
        if (!live) return;
        const read = folderSettingsOf(answer);
        setSettings(read);
        setVariableRows(variablesToRows(read.variables));
      },
      (e: unknown) => live && toast(errorText(e), "err"),
    );
    return () => {
      live = false;
    };
  }, [root, folder]);

  const edit = (patch: Partial<FolderSettings>) => {
    setSettings((s) => (s ? { ...s, ...patch } : s));
    setChanged(true);
  };

  const save = async () => {
    if (!settings) return;
    setSaving(true);
    const cleaned: FolderSettings = { ...settings, variables: rowsToVariables(variableRows) };
    try {
      await commandBridge.writeFolder(root, folder, cleaned);
      toast(folder ? T.saved(folder) : T.savedCollection);
      closeFolderSettings();
    } catch (e) {
      toast(errorText(e), "err");
      setSaving(false);
    }
  };

  const count = (section: Section) =>
    section === "headers" ? (settings?.headers.length ?? 0) : section === "variables" ? variableRows.length : 0;
  const file = `${folder ? `${folder}/` : ""}.folder.json`;

  return (
    <Modal label={folder ? T.label(folder) : T.collection} onClose={closeFolderSettings} width={760} top={64} className="folder-dialog">
      <div className="folder-head">
        <div className="grow">
          <h2>{folder ? T.title : T.collection}</h2>
          <p className="dim-text folder-path">{folder || workspaceName}</p>
        </div>
        <button type="button" className="btn" onClick={closeFolderSettings}>
          {T.cancel}
        </button>
        <button type="button" className="btn btn-primary" disabled={!changed || saving} onClick={() => void save()}>
          {T.save}
        </button>
      </div>
      <p className="dim-text folder-hint">
        {(folder ? T.hintFolder : T.hintWorkspace) + T.hintSaved(file)}
      </p>
      <div className="folder-tabs" role="tablist">
        {SECTIONS.map((s) => (
          <button
            key={s}
            type="button"
            role="tab"
            aria-selected={s === section}
            className="folder-tab"
            onClick={() => setSection(s)}
          >
            {s === "headers" || s === "variables" ? T.counted(T.tabs[s], count(s)) : T.tabs[s]}
          </button>
        ))}
      </div>
      <div className="folder-body" role="tabpanel">
        {settings === null ? (
          <p className="dim-text">{T.loading}</p>
        ) : section === "headers" ? (
          <KeyValueTable rows={settings.headers} keyLabel={T.headerKey} addLabel={T.headerAdd} onChange={(headers) => edit({ headers })} />
        ) : section === "variables" ? (
          <>
            <p className="dim-text folder-hint">{T.variablesHint}</p>
            <KeyValueTable
              rows={variableRows}
              keyLabel={T.variableKey}
              addLabel={T.variableAdd}
              canDisable={false}
              onChange={(rows) => {
                setVariableRows(rows);
                setChanged(true);
              }}
            />
          </>
        ) : section === "auth" ? (
          <AuthEditor
            folder
            offerInherit={folder !== ""}
            value={{ headers: settings.headers, auth: settings.auth }}
            onChange={({ headers, auth }) => edit({ headers, auth })}
          />
        ) : section === "scripts" ? (
          <>
            <ScriptBox
              title={T.before}
              hint=""
              label={T.before}
              placeholder={T.beforePlaceholder}
              value={settings.preScript}
              onChange={(text) => edit({ preScript: storedScript(text) })}
            />
            <ScriptBox
              title={T.after}
              hint=""
              label={T.after}
              placeholder={T.afterPlaceholder}
              value={settings.postScript}
              onChange={(text) => edit({ postScript: storedScript(text) })}
            />
          </>
        ) : (
          <VarArea
            label={T.docs}
            placeholder={T.docsPlaceholder}
            rows={12}
            value={settings.docs ?? ""}
            onChange={(text) => edit({ docs: storedScript(text) })}
          />
        )}
      </div>
    </Modal>
  );
}
