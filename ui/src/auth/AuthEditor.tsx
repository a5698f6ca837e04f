// The auth editor of a request's Auth tab and of the folder settings, on a (headers, auth) pair.
import { useEffect, useState, type ReactNode } from "react";
import { errorText } from "../common/error-text";
import type { Auth, TokenStatus } from "../common/model";
import { commandBridge, inDesktop } from "../spine/bridge";
import { currentVars, getState, useStore } from "../spine/store";
import { VarInput } from "../tables/fields";
import {
  authType,
  basicParts,
  bearerToken,
  changeAuthType,
  schemeOf,
  setBasicParts,
  setBearerToken,
  setCustomHeader,
  authHeader,
  SIGNED,
  tokenLine,
  visibleFields,
  type AuthPair,
  type AuthType,
} from "./model";
import { AUTH_TEXTS as T } from "./texts";

export interface AuthEditorProps {
  value: AuthPair;
  onChange(next: AuthPair): void;
  /** The request tab whose spec the OAuth 2 token panel asks about; folders have none. */
  tabId?: string;
  offerInherit?: boolean;
  folder?: boolean;
}

function hintOf(type: AuthType, folder: boolean): string {
  switch (type) {
    case "inherit":
      return folder ? T.hintInheritFolder : T.hintInheritRequest;
    case "none":
      return folder ? T.hintNoneFolder : T.hintNoneRequest;
    case "basic":
      return T.hintBasic;
    case "bearer":
    case "custom":
      return T.hintHeader;
    default:
      return T.hintSigned(schemeOf(type)?.hint ?? "");
  }
}

export function AuthEditor({ value, onChange, tabId, offerInherit = true, folder = false }: AuthEditorProps) {
  const type = authType(value.headers, value.auth, offerInherit);
  const { headers } = value;
  const setAuthParam = (auth: Auth, key: string, text: string) =>
    onChange({ headers, auth: { kind: auth.kind, params: { ...auth.params, [key]: text } } });

  return (
    <div className="auth-editor">
      <label className="auth-row">
        <span className="auth-label">{T.type}</span>
        <select
          className="field auth-type"
          value={type}
          onChange={(e) => onChange(changeAuthType(value, e.target.value as AuthType, offerInherit))}
        >
          {offerInherit && <option value="inherit">{folder ? T.inheritFolder : T.inheritRequest}</option>}
          <optgroup label={T.groupHeader}>
            <option value="none">{T.none}</option>
            <option value="bearer">{T.bearer}</option>
            <option value="basic">{T.basic}</option>
            <option value="custom">{T.custom}</option>
          </optgroup>
          <optgroup label={T.groupSigned}>
            {SIGNED.map((scheme) => (
              <option key={scheme.kind} value={scheme.kind}>
                {scheme.label}
              </option>
            ))}
          </optgroup>
        </select>
      </label>

      {type === "bearer" && (
        <FieldRow label={T.token}>
          <VarInput label={T.bearerToken} value={bearerToken(headers)} onChange={(t) => onChange({ headers: setBearerToken(headers, t), auth: null })} />
        </FieldRow>
      )}
      {type === "basic" && <BasicFields value={value} onChange={onChange} />}
      {type === "custom" && (
        <FieldRow label={T.customField}>
          <VarInput label={T.customField} value={authHeader(headers) ?? ""} onChange={(t) => onChange({ headers: setCustomHeader(headers, t), auth: null })} />
        </FieldRow>
      )}
      {value.auth &&
        type === value.auth.kind &&
        visibleFields(value.auth).map((field) => {
          const auth = value.auth as Auth;
          const current = auth.params[field.key] ?? (field.options ? field.options[0] : "");
          return (
            <FieldRow key={field.key} label={field.label}>
              {field.options ? (
                <select className="field" aria-label={field.label} value={current} onChange={(e) => setAuthParam(auth, field.key, e.target.value)}>
                  {field.options.map((option) => (
                    <option key={option} value={option}>
                      {option.replaceAll("_", " ")}
                    </option>
                  ))}
                </select>
              ) : (
                <VarInput label={field.label} placeholder={field.placeholder} value={current} onChange={(t) => setAuthParam(auth, field.key, t)} />
              )}
            </FieldRow>
          );
        })}
      <p className="auth-hint dim-text">{hintOf(type, folder)}</p>
      {type === "oauth2" && tabId !== undefined && <TokenPanel tabId={tabId} />}
    </div>
  );
}

function FieldRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="auth-row">
      <span className="auth-label" aria-hidden="true">
        {label}
      </span>
      <div className="auth-field">{children}</div>
    </div>
  );
}

function BasicFields({ value, onChange }: { value: AuthPair; onChange(next: AuthPair): void }) {
  const { username, password } = basicParts(value.headers);
  return (
    <>
      <FieldRow label={T.username}>
        <VarInput label={T.username} value={username} onChange={(u) => onChange({ headers: setBasicParts(value.headers, u, password), auth: null })} />
      </FieldRow>
      <FieldRow label={T.password}>
        <VarInput label={T.password} value={password} onChange={(p) => onChange({ headers: setBasicParts(value.headers, username, p), auth: null })} />
      </FieldRow>
    </>
  );
}

function TokenPanel({ tabId }: { tabId: string }) {
  const authJson = useStore((s) => JSON.stringify(s.tabs.find((t) => t.id === tabId)?.spec.auth ?? null));
  const [status, setStatus] = useState<TokenStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const desktop = inDesktop();

  useEffect(() => {
    if (!desktop) return;
    const spec = getState().tabs.find((t) => t.id === tabId)?.spec;
    if (!spec) return;
    let live = true;
    commandBridge.oauthStatus(spec, currentVars(getState())).then(
      (answer) => live && setStatus(answer),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [authJson, tabId, desktop]);

  if (!desktop) return <p className="token-panel dim-text">{T.desktopOnly}</p>;

  const run = async (forget: boolean) => {
    const spec = getState().tabs.find((t) => t.id === tabId)?.spec;
    if (!spec) return;
    setBusy(true);
    setError(null);
    try {
      setStatus(await commandBridge.oauthToken(spec, currentVars(getState()), forget));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="token-panel">
      <div className="token-line">
        <span className={`token-dot${status?.hasToken ? " ok" : ""}`} aria-hidden="true" />
        <span>{status ? tokenLine(status, Date.now(), T) : ""}</span>
        <span className="grow" />
        <button type="button" className="btn btn-small" disabled={busy} onClick={() => void run(false)}>
          {busy ? T.gettingToken : T.getToken}
        </button>
        {status?.hasToken && (
          <button type="button" className="btn btn-small" disabled={busy} onClick={() => void run(true)}>
            {T.forget}
          </button>
        )}
      </div>
      {error && <p className="field-error">{error}</p>}
    </div>
  );
}
