// The dialog that makes a new workspace folder (and, from "Import collection…", imports into it).
import { useEffect, useId, useState } from "react";
import { actions } from "../spine/actions";
import { commandBridge } from "../spine/bridge";
import { getState, setState, useStore } from "../spine/store";
import { createFolder, defaultLocation, folderNameValid, newFolderState, registerFolderActions } from "./folder-actions";
import { Modal } from "./Modal";
import { NEW_FOLDER_TEXTS as T } from "./texts";

registerFolderActions();

function Dialog({ thenImport }: { thenImport: boolean }) {
  const [name, setName] = useState<string>(T.defaultName);
  const [location, setLocation] = useState(() => {
    const { recent } = getState();
    return recent[0]?.includes("/") ? defaultLocation(recent, "") : "";
  });
  const [busy, setBusy] = useState(false);
  const titleId = useId();
  const nameId = useId();
  const locationId = useId();
  const errorId = useId();

  useEffect(() => {
    if (getState().recent[0]?.includes("/")) return;
    let live = true;
    commandBridge.homeDir().then(
      (home) => live && setLocation((current) => current || defaultLocation([], home)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const close = () => setState({ newFolder: null });
  const trimmed = name.trim();
  const valid = folderNameValid(name);
  const canSubmit = valid && location.trim() !== "" && !busy;
  const [before, after] = T.hint(location, trimmed);

  const submit = async () => {
    if (!canSubmit) return;
    setBusy(true);
    const create = actions.createFolder ?? createFolder;
    const ok = await create(location, trimmed, thenImport);
    if (!ok) setBusy(false);
  };

  const choose = async () => {
    const picked = await commandBridge.pickFolder().catch(() => null);
    if (picked) setLocation(picked);
  };

  return (
    <Modal onClose={close} width={520} top={110} labelledBy={titleId}>
      <h2 id={titleId}>{thenImport ? T.titleImport : T.titleCreate}</h2>
      <form
        className="new-folder"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <label htmlFor={nameId}>{T.name}</label>
        <input
          id={nameId}
          className="field"
          aria-label={T.nameLabel}
          value={name}
          spellCheck={false}
          aria-invalid={name !== "" && !valid}
          aria-describedby={name !== "" && !valid ? errorId : undefined}
          onChange={(e) => setName(e.target.value)}
        />
        {name !== "" && !valid && (
          <p id={errorId} className="field-error">
            {T.badName}
          </p>
        )}
        <label htmlFor={locationId}>{T.location}</label>
        <div className="field-row">
          <input
            id={locationId}
            className="field"
            aria-label={T.location}
            value={location}
            spellCheck={false}
            onChange={(e) => setLocation(e.target.value)}
          />
          <button type="button" className="btn" onClick={() => void choose()}>
            {T.choose}
          </button>
        </div>
        <p className="dim-text new-folder-hint">
          {before}
          <code>local</code>
          {after}
          {thenImport && T.hintImport}
        </p>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={close}>
            {T.cancel}
          </button>
          <button type="submit" className="btn btn-primary" disabled={!canSubmit}>
            {thenImport ? T.createImport : T.create}
          </button>
        </div>
      </form>
    </Modal>
  );
}

export function NewFolderDialog() {
  const raw = useStore((s) => s.newFolder);
  const open = newFolderState(raw);
  return open ? <Dialog thenImport={open.thenImport} /> : null;
}
