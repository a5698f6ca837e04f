// The body editor: the body type switch coupled to Content-Type, JSON check and formatting, and the
// chips of the files that "< path" lines send.
import { useEffect, useMemo, useState } from "react";
import type { BodyFile, KeyValue } from "../common/model";
import { commandBridge, inDesktop } from "../spine/bridge";
import { formatBytes, isBlank } from "../spine/format";
import { toast } from "../spine/notify";
import { errorText } from "../common/error-text";
import { VarArea } from "../tables/fields";
import {
  addFileLine,
  baseFolder,
  BODY_TYPES,
  changeBodyType,
  contentTypeOf,
  detectBodyType,
  formatJsonBody,
  hasFileLines,
  isJsonBody,
  relativePath,
  type BodyType,
} from "./model";
import { BODY_TEXTS as T } from "./texts";
import "../common/segmented.css";

export interface BodyValue {
  headers: KeyValue[];
  body: string | null;
}

export interface BodyEditorProps {
  value: BodyValue;
  onChange(next: BodyValue): void;
  root: string | null;
  requestPath: string | null;
}

const FILES_WAIT_MS = 250;

export function BodyEditor({ value, onChange, root, requestPath }: BodyEditorProps) {
  const contentType = contentTypeOf(value.headers);
  const type = detectBodyType(value.body, contentType);
  const body = value.body ?? "";
  const [valid, recheck] = useJsonCheck(body, type === "json");
  const base = root ? baseFolder(root, requestPath) : "";
  const files = useBodyFiles(base, value.body, contentType);
  const desktop = inDesktop();

  const format = () => {
    const formatted = formatJsonBody(body);
    if (formatted === null) recheck();
    else onChange({ headers: value.headers, body: formatted });
  };

  const chooseFile = async () => {
    try {
      const path = await commandBridge.pickFile(T.pickTitle);
      if (path === null) return;
      const line = `< ${base ? relativePath(base, path) : path}`;
      onChange({ headers: value.headers, body: addFileLine(value.body, line) });
    } catch (e) {
      toast(errorText(e), "err");
    }
  };

  return (
    <div className="body-editor">
      <div className="body-bar">
        <div className="seg seg-compact" role="group" aria-label={T.type}>
          {BODY_TYPES.map((entry) => (
            <button
              key={entry.type}
              type="button"
              aria-pressed={entry.type === type}
              onClick={() => onChange(changeBodyType(value.headers, value.body, entry.type as BodyType))}
            >
              {T.types[entry.type]}
            </button>
          ))}
        </div>
        <button
          type="button"
          className="btn btn-small"
          disabled={!desktop}
          title={desktop ? T.chooseFileTip : T.chooseFileBrowser}
          onClick={() => void chooseFile()}
        >
          {T.chooseFile}
        </button>
        <span className="grow" />
        {type === "json" && valid === false && <span className="body-json-bad">{T.invalidJson}</span>}
        {type === "json" && valid === true && !isBlank(body) && <span className="body-json-ok">{T.validJson}</span>}
        {type === "json" && (
          <button type="button" className="btn btn-small" disabled={valid === false} onClick={format}>
            {T.format}
          </button>
        )}
      </div>
      {type === "none" ? (
        <p className="dim-text">{T.noBody}</p>
      ) : (
        <>
          {files.length > 0 && (
            <ul className="body-files">
              {files.map((file, i) => (
                <li key={`${i}:${file.path}`} className="chip" title={file.path}>
                  <span>{file.path.split("/").pop()}</span>
                  <span className="dim-text">{!desktop ? T.desktopOnly : file.size === null ? T.notFound : formatBytes(file.size)}</span>
                </li>
              ))}
            </ul>
          )}
          <VarArea
            className="body-text"
            value={body}
            label={T.label}
            placeholder={type === "form" ? T.formPlaceholder : undefined}
            json={type === "json"}
            onChange={(text) => onChange({ headers: value.headers, body: text })}
          />
        </>
      )}
    </div>
  );
}

// Past this size the JSON check waits for a pause in typing: parsing a long body on every key would cost
// more than the key itself. Until the first check of such a body its verdict is unknown (null).
const CHECK_AT_ONCE = 64 * 1024;
const CHECK_WAIT_MS = 300;

function useJsonCheck(body: string, json: boolean): [boolean | null, () => void] {
  const atOnce = body.length <= CHECK_AT_ONCE;
  const now = useMemo(() => (json && atOnce ? isJsonBody(body) : null), [json, atOnce, body]);
  const [later, setLater] = useState<boolean | null>(null);
  useEffect(() => {
    if (!json || atOnce) return;
    const timer = setTimeout(() => setLater(isJsonBody(body)), CHECK_WAIT_MS);
    return () => clearTimeout(timer);
  }, [json, atOnce, body]);
  if (!json) return [null, () => undefined];
  return atOnce ? [now, () => undefined] : [later, () => setLater(false)];
}

// Looks for file lines and asks for their sizes a moment after typing stops (both read the whole body,
// which would cost every key of a long one a millisecond or more); answers for an older body are dropped.
function useBodyFiles(base: string, body: string | null, contentType: string | null): BodyFile[] {
  const [files, setFiles] = useState<BodyFile[]>([]);
  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => {
      if (!hasFileLines(body)) {
        // The same empty list again, so a body without files is not drawn again.
        setFiles((old) => (old.length === 0 ? old : []));
        return;
      }
      commandBridge.bodyFiles(base, body ?? "", contentType).then(
        (answer) => live && setFiles(answer),
        () => live && setFiles([]),
      );
    }, FILES_WAIT_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [base, body, contentType]);
  return files;
}
