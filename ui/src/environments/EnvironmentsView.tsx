// The environments editor: both environment files as one table (or as raw JSON), the script globals, and
// the moves between the files and into the keychain. Loaded on first use.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../common/error-text";
import { registerContextMenu, SEPARATOR } from "../frame/context-menu";
import { Icon } from "../frame/icons";
import { actions } from "../spine/actions";
import { commandBridge, copyText, inDesktop } from "../spine/bridge";
import { envColour } from "../spine/format";
import { ask, confirm, toast } from "../spine/notify";
import { getState, setState, useStore } from "../spine/store";
import { requestFiles } from "../palette/items";
import {
  addEnv,
  applyKeychainMoves,
  asDoc,
  checkRaw,
  columnsFor,
  deleteEnv,
  deleteVariable,
  docFromRaw,
  duplicateEnv,
  envNameProblem,
  importPairs,
  keychainMoves,
  looksSecret,
  lookupVar,
  masked,
  missingWarnings,
  moveEnv,
  moveToFile,
  parseDotEnv,
  rawTexts,
  removeValue,
  renameEnv,
  renameVariable,
  rowIsPrivate,
  rowNames,
  rowSource,
  setValue,
  shown,
  templateNames,
  RUNTIME,
  SHARED,
  VAR_NAME,
  type Doc,
  type Usage,
} from "./model";
import { ENV_TEXTS } from "./texts";
import "../common/segmented.css";
import "./environments.css";

const SAVE_DELAY_MS = 350;
const USAGE_LIMIT = 500;

function label(env: string): string {
  return env === SHARED ? ENV_TEXTS.globals : env;
}

function varCount(doc: Doc, env: string): number {
  return new Set([...Object.keys(doc.public[env] ?? {}), ...Object.keys(doc.private[env] ?? {})]).size;
}

// Reads up to 500 request files and records which template names each uses.
async function buildUsage(root: string): Promise<Usage> {
  const ws = getState().workspace;
  const usage: Usage = new Map();
  if (!ws) return usage;
  const files = requestFiles(ws.tree).slice(0, USAGE_LIMIT);
  const specs = await Promise.all(files.map((f) => commandBridge.readRequest(root, f.path).catch(() => null)));
  specs.forEach((spec, i) => {
    if (!spec) return;
    const parts = [spec.url, spec.body ?? ""];
    for (const h of spec.headers ?? []) if (h.enabled !== false) parts.push(h.name, h.value);
    for (const name of new Set(parts.flatMap(templateNames))) usage.set(name, [...(usage.get(name) ?? []), files[i].path]);
  });
  return usage;
}

// The document the view shows, and its delayed save.
function useEnvDoc(root: string) {
  const [doc, setDoc] = useState<Doc | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [savedNote, setSavedNote] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pending = useRef<Doc | null>(null);

  useEffect(() => {
    let live = true;
    setDoc(null);
    setError(null);
    commandBridge.readEnvDoc(root).then(
      (d) => live && setDoc(asDoc(d)),
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [root]);

  const save = useCallback(async () => {
    const next = pending.current;
    pending.current = null;
    timer.current = null;
    if (!next) return;
    try {
      await commandBridge.writeEnvDoc(root, next as never);
      await actions.refreshTree?.();
      setSavedNote(true);
    } catch (e) {
      toast(ENV_TEXTS.couldNotSave(errorText(e)), "err");
    }
  }, [root]);

  const commit = useCallback(
    (next: Doc, immediate = false) => {
      setDoc(next);
      setSavedNote(false);
      pending.current = next;
      if (timer.current) clearTimeout(timer.current);
      if (immediate) return save();
      timer.current = setTimeout(() => void save(), SAVE_DELAY_MS);
      return Promise.resolve();
    },
    [save],
  );
  return { doc, error, savedNote, commit };
}

function ValueCell({
  doc,
  env,
  name,
  used,
  columns,
  commit,
}: {
  doc: Doc;
  env: string;
  name: string;
  used: boolean;
  columns: string[];
  commit: (d: Doc, immediate?: boolean) => void;
}) {
  const found = lookupVar(doc, env, name);
  const own = found && !found.inherited ? shown(found.value) : "";
  const [draft, setDraft] = useState(own);
  const [focused, setFocused] = useState(false);
  const [revealed, setRevealed] = useState(false);
  useEffect(() => setDraft(own), [own]);
  const secret = found !== null && found.private && !found.inherited;
  let placeholder: string = used ? ENV_TEXTS.missing : ENV_TEXTS.unset;
  if (found?.inherited) {
    const v = shown(found.value);
    placeholder = `${found.private && !revealed ? "••••••" : v}  ${ENV_TEXTS.global}`;
  }
  const missing = own === "" && !found?.inherited && used;
  const finish = () => {
    if (draft === own) return;
    commit(setValue(doc, columns, env, name, draft));
  };
  const masking = secret && !focused && !revealed && own !== "";
  return (
    <td className={missing ? "env-cell env-missing" : "env-cell"}>
      <div className="env-cell-box">
        <input
          className="env-input"
          aria-label={`${name} · ${label(env)}`}
          data-env-cell={`${env}|${name}`}
          value={masking ? masked(own) : draft}
          placeholder={placeholder}
          title={own === "" ? placeholder : undefined}
          spellCheck={false}
          onFocus={() => setFocused(true)}
          onBlur={() => {
            setFocused(false);
            finish();
          }}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") e.currentTarget.blur();
            else if (e.key === "Escape") {
              setDraft(own);
              e.stopPropagation();
            } else if ((e.metaKey || e.ctrlKey) && (e.key === "Backspace" || e.key === "Delete")) {
              e.preventDefault();
              commit(removeValue(doc, env, name));
            }
          }}
          onContextMenu={(e) =>
            registerContextMenu(e, [{ label: ENV_TEXTS.removeValue, run: () => commit(removeValue(doc, env, name)) }])
          }
        />
        {secret && (
          <button
            type="button"
            className="env-reveal"
            aria-label={revealed ? ENV_TEXTS.hide(name) : ENV_TEXTS.reveal(name)}
            title={revealed ? ENV_TEXTS.hide(name) : ENV_TEXTS.reveal(name)}
            onClick={() => setRevealed(!revealed)}
          >
            <Icon name={revealed ? "eyeSlash" : "eye"} size={14} />
          </button>
        )}
      </div>
    </td>
  );
}

function Table({
  doc,
  selected,
  active,
  usage,
  filter,
  commit,
  root,
}: {
  doc: Doc;
  selected: string;
  active: string | null;
  usage: Usage;
  filter: string;
  commit: (d: Doc, immediate?: boolean) => Promise<void>;
  root: string;
}) {
  const columns = columnsFor(doc, selected);
  const rows = rowNames(doc, selected).filter((n) => n.toLowerCase().includes(filter.toLowerCase()));
  const [adding, setAdding] = useState("");
  const folder = root.replace(/[\\/]+$/, "").split(/[\\/]/).pop() || "halvero";

  const toKeychain = async (name: string) => {
    const moves = keychainMoves(doc, name, folder);
    if (moves.length === 0) {
      toast(ENV_TEXTS.nothingToMove);
      return;
    }
    for (const m of moves) {
      try {
        await commandBridge.secretSet(m.secretName, m.value);
      } catch (e) {
        toast(ENV_TEXTS.keychainRefused(errorText(e)), "err");
        return;
      }
    }
    await commit(applyKeychainMoves(doc, name, moves), true);
    toast(ENV_TEXTS.movedToKeychain(moves.length));
  };

  const rowMenu = (name: string, isPrivate: boolean) => [
    {
      label: ENV_TEXTS.copyToken(name),
      run: async () => {
        await copyText(`{{${name}}}`);
        toast(ENV_TEXTS.copied);
      },
    },
    {
      label: ENV_TEXTS.renameVar,
      run: async () => {
        const answer = await ask({
          title: ENV_TEXTS.renameTitle(name),
          label: ENV_TEXTS.nameLabel,
          value: name,
          ok: ENV_TEXTS.renameOk,
          hint: ENV_TEXTS.renameVarHint,
          validate: (t) => (VAR_NAME.test(t.trim()) ? null : ENV_TEXTS.badVarName),
        });
        if (answer && answer.value !== name) await commit(renameVariable(doc, name, answer.value), true);
      },
    },
    {
      label: isPrivate ? ENV_TEXTS.toPublic : ENV_TEXTS.toPrivate,
      run: () => commit(moveToFile(doc, name, !isPrivate), true),
    },
    { label: ENV_TEXTS.toKeychain, run: () => toKeychain(name) },
    SEPARATOR,
    {
      label: ENV_TEXTS.deleteVar,
      danger: true,
      run: async () => {
        const ok = await confirm({
          title: ENV_TEXTS.deleteVarTitle(name),
          body: ENV_TEXTS.deleteVarBody,
          ok: ENV_TEXTS.deleteVarOk,
          danger: true,
        });
        if (ok) await commit(deleteVariable(doc, name), true);
      },
    },
  ];

  const addVariable = async (typed: string) => {
    setAdding("");
    const existing = new Set(rowNames(doc, ""));
    const answer = await ask({
      title: ENV_TEXTS.newVariable,
      label: ENV_TEXTS.nameLabel,
      value: typed,
      ok: ENV_TEXTS.add,
      validate: (t) => (!VAR_NAME.test(t.trim()) ? ENV_TEXTS.badVarName : existing.has(t.trim()) ? ENV_TEXTS.varExists : null),
      check: { label: ENV_TEXTS.secretCheck, checked: looksSecret(typed) },
    });
    if (!answer) return;
    let next = doc;
    for (const env of columns) {
      next = JSON.parse(JSON.stringify(next)) as Doc;
      const file = answer.checked ? next.private : next.public;
      file[env] = { ...(file[env] ?? {}), [answer.value]: "" };
    }
    await commit(next, true);
    const target = selected === SHARED ? SHARED : (active ?? columns[0]);
    requestAnimationFrame(() =>
      document.querySelector<HTMLInputElement>(`[data-env-cell="${CSS.escape(`${target}|${answer.value}`)}"]`)?.focus(),
    );
  };

  return (
    <table className="env-table">
      <thead>
        <tr>
          <th className="env-name-col">{ENV_TEXTS.variable}</th>
          {columns.map((env) => (
            <th key={env}>
              {env !== SHARED && <span className="env-dot" style={{ background: envColour(env) }} aria-hidden="true" />}
              {label(env)}
              {env === active && selected !== SHARED ? ENV_TEXTS.active : ""}
            </th>
          ))}
          <th className="env-src-col">{ENV_TEXTS.source}</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((name) => {
          const uses = usage.get(name)?.length ?? 0;
          const isPrivate = rowIsPrivate(doc, columns, name);
          const source = rowSource(doc, columns, name);
          return (
            <tr key={name} onContextMenu={(e) => registerContextMenu(e, rowMenu(name, isPrivate))}>
              <th scope="row" className="env-name" title={ENV_TEXTS.usedIn(uses)}>
                <code>{name}</code>
              </th>
              {columns.map((env) => (
                <ValueCell key={env} doc={doc} env={env} name={name} used={uses > 0} columns={columns} commit={commit} />
              ))}
              <td>
                <button
                  type="button"
                  className={`env-src env-src-${source}`}
                  title={isPrivate ? ENV_TEXTS.toPublicTip : ENV_TEXTS.toPrivateTip}
                  onClick={() => void commit(moveToFile(doc, name, !isPrivate), true)}
                >
                  {source === "private" && <Icon name="lock" size={12} />}
                  {source === "private" ? ENV_TEXTS.srcPrivate : source === "global" ? ENV_TEXTS.srcGlobal : ENV_TEXTS.srcPublic}
                </button>
              </td>
            </tr>
          );
        })}
        <tr>
          <th scope="row" className="env-name">
            <input
              className="env-input env-add"
              placeholder={ENV_TEXTS.addVariable}
              aria-label={ENV_TEXTS.addVariable}
              value={adding}
              onChange={(e) => {
                setAdding(e.target.value);
                if (e.target.value.trim() !== "") void addVariable(e.target.value);
              }}
            />
          </th>
          <td colSpan={columns.length + 1} />
        </tr>
      </tbody>
    </table>
  );
}

function RawEditor({ doc, commit }: { doc: Doc; commit: (d: Doc, immediate?: boolean) => Promise<void> }) {
  const start = useMemo(() => rawTexts(doc), [doc]);
  const [pub, setPub] = useState(start.pub);
  const [priv, setPriv] = useState(start.priv);
  useEffect(() => {
    setPub(start.pub);
    setPriv(start.priv);
  }, [start]);
  const a = checkRaw(pub);
  const b = checkRaw(priv);
  const changed = pub !== start.pub || priv !== start.priv;
  const file = (title: string, note: string, text: string, set: (t: string) => void, check: typeof a) => (
    <section className="env-raw-file">
      <header>
        <code>{title}</code> <span className="dim-text">{note}</span>
        {!check.ok && <span className="field-error"> {check.error}</span>}
      </header>
      <textarea className="env-raw" spellCheck={false} aria-label={title} value={text} onChange={(e) => set(e.target.value)} />
    </section>
  );
  return (
    <div className="env-raw-wrap">
      <div className="env-raw-files">
        {file(ENV_TEXTS.publicFile, ENV_TEXTS.publicNote, pub, setPub, a)}
        {file(ENV_TEXTS.privateFile, ENV_TEXTS.privateNote, priv, setPriv, b)}
      </div>
      <div className="env-raw-actions">
        <button
          type="button"
          className="btn btn-primary"
          disabled={!changed || !a.ok || !b.ok}
          onClick={async () => {
            if (!a.ok || !b.ok) return;
            await commit(docFromRaw(a.value, b.value), true);
            toast(ENV_TEXTS.envSaved);
          }}
        >
          {ENV_TEXTS.saveFiles}
        </button>
        <button
          type="button"
          className="btn"
          disabled={!changed}
          onClick={() => {
            setPub(start.pub);
            setPriv(start.priv);
          }}
        >
          {ENV_TEXTS.discard}
        </button>
      </div>
    </div>
  );
}

function RuntimeTable({ doc }: { doc: Doc | null }) {
  const runtime = useStore((s) => s.runtime);
  const active = useStore((s) => s.envName);
  const names = Object.keys(runtime).sort();
  const scope = active ?? SHARED;
  return (
    <div className="env-runtime">
      <p className="dim-text">
        {ENV_TEXTS.runtimeLine}{" "}
        <button type="button" className="btn btn-small" disabled={names.length === 0} onClick={() => setState({ runtime: {} })}>
          {ENV_TEXTS.clear}
        </button>
      </p>
      {names.length === 0 ? (
        <p className="dim-text">{ENV_TEXTS.runtimeEmpty}</p>
      ) : (
        <table className="env-table">
          <thead>
            <tr>
              <th>{ENV_TEXTS.variable}</th>
              <th>{ENV_TEXTS.value}</th>
            </tr>
          </thead>
          <tbody>
            {names.map((n) => {
              const hidden = doc && lookupVar(doc, scope, n);
              return (
                <tr key={n}>
                  <th scope="row" className="env-name">
                    <code>{n}</code>
                  </th>
                  <td>
                    <code>{runtime[n]}</code>
                    {hidden && <span className="dim-text"> {ENV_TEXTS.hidden(active ?? ENV_TEXTS.globals)}</span>}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </div>
  );
}

export default function EnvironmentsView() {
  const root = useStore((s) => s.workspace?.root ?? "");
  const active = useStore((s) => s.envName);
  const runtimeCount = useStore((s) => Object.keys(s.runtime).length);
  const { doc, error, savedNote, commit } = useEnvDoc(root);
  const [selected, setSelected] = useState<string>(active ?? SHARED);
  const [filter, setFilter] = useState("");
  const [raw, setRaw] = useState(false);
  const [usage, setUsage] = useState<Usage>(new Map());

  useEffect(() => {
    if (active !== null) setSelected(active);
  }, [active]);

  useEffect(() => {
    let live = true;
    void buildUsage(root).then((u) => live && setUsage(u));
    return () => {
      live = false;
    };
  }, [root]);

  const choose = (env: string) => {
    setSelected(env);
    if (env !== SHARED && env !== RUNTIME) actions.setEnv(env);
  };

  const newEnvironment = async () => {
    if (!doc) return;
    const template = selected !== SHARED && selected !== RUNTIME && doc.names.includes(selected) ? selected : (doc.names[0] ?? null);
    const answer = await ask({
      title: ENV_TEXTS.newEnv,
      label: ENV_TEXTS.nameLabel,
      ok: ENV_TEXTS.create,
      validate: (t) => envNameProblem(doc, t.trim()),
      check: template ? { label: ENV_TEXTS.startWith(template), checked: true } : undefined,
    });
    if (!answer) return;
    await commit(addEnv(doc, answer.value, answer.checked ? template : null), true);
    choose(answer.value);
  };

  const envMenu = (env: string) => {
    if (!doc) return [];
    const at = doc.names.indexOf(env);
    return [
      { label: ENV_TEXTS.useEnv, disabled: env === active, run: () => choose(env) },
      {
        label: ENV_TEXTS.rename,
        run: async () => {
          const answer = await ask({
            title: ENV_TEXTS.renameTitle(env),
            label: ENV_TEXTS.nameLabel,
            value: env,
            ok: ENV_TEXTS.renameOk,
            validate: (t) => envNameProblem(doc, t.trim(), env),
          });
          if (!answer || answer.value === env) return;
          await commit(renameEnv(doc, env, answer.value), true);
          if (getState().envName === env) actions.setEnv(answer.value);
          if (selected === env) setSelected(answer.value);
        },
      },
      {
        label: ENV_TEXTS.duplicate,
        run: () => commit(duplicateEnv(doc, env).doc, true),
      },
      at > 0 && { label: ENV_TEXTS.moveUp, run: () => commit(moveEnv(doc, env, -1), true) },
      at < doc.names.length - 1 && { label: ENV_TEXTS.moveDown, run: () => commit(moveEnv(doc, env, 1), true) },
      SEPARATOR,
      {
        label: ENV_TEXTS.deleteEnv,
        danger: true,
        run: async () => {
          const ok = await confirm({ title: ENV_TEXTS.deleteTitle(env), body: ENV_TEXTS.deleteBody, ok: ENV_TEXTS.deleteOk, danger: true });
          if (!ok) return;
          const next = deleteEnv(doc, env);
          await commit(next, true);
          if (getState().envName === env) actions.setEnv(next.names[0] ?? null);
          if (selected === env) setSelected(next.names[0] ?? SHARED);
        },
      },
    ];
  };

  const importDotEnv = async () => {
    if (!doc) return;
    const picked = await commandBridge.pickTextFile(ENV_TEXTS.importTitle).catch(() => null);
    if (!picked) {
      if (!inDesktop() || !root) toast(ENV_TEXTS.importDesktopOnly, "err");
      return;
    }
    const pairs = parseDotEnv(picked.text);
    if (pairs.length === 0) {
      toast(ENV_TEXTS.noPairs, "err");
      return;
    }
    const secrets = pairs.filter(([n]) => looksSecret(n)).length;
    const ok = await confirm({
      title: ENV_TEXTS.importConfirm(pairs.length, label(selected)),
      body: (secrets > 0 ? ENV_TEXTS.importSecrets(secrets) : "") + ENV_TEXTS.importReplace,
      ok: ENV_TEXTS.importOk,
    });
    if (!ok) return;
    await commit(importPairs(doc, selected, pairs), true);
    toast(ENV_TEXTS.imported(pairs.length));
  };

  const warnings = doc && selected !== RUNTIME ? missingWarnings(doc, usage, selected) : [];
  const note = selected === RUNTIME ? ENV_TEXTS.noteRuntime : selected === SHARED ? ENV_TEXTS.noteGlobals : ENV_TEXTS.noteEnv;

  return (
    <section className="envs" aria-labelledby="envs-title">
      <header className="envs-head">
        <div>
          <h1 id="envs-title">{ENV_TEXTS.title}</h1>
          <p className="dim-text envs-lead">{ENV_TEXTS.lead}</p>
        </div>
        <div className="envs-head-actions">
          <button type="button" className="btn" disabled={selected === RUNTIME || !doc} onClick={() => void importDotEnv()}>
            {ENV_TEXTS.importEnv}
          </button>
          <button type="button" className="btn btn-primary" disabled={selected === RUNTIME || !doc} onClick={() => void newEnvironment()}>
            {ENV_TEXTS.newEnv}
          </button>
          <button
            type="button"
            className="icon-btn"
            aria-label={ENV_TEXTS.back}
            title={ENV_TEXTS.back}
            onClick={() => actions.showView("workspace")}
          >
            ×
          </button>
        </div>
      </header>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      {doc && (
        <div className="envs-body">
          <nav className="envs-list" aria-label={ENV_TEXTS.title}>
            <button type="button" className="nav-row env-row" aria-current={selected === SHARED ? "page" : undefined} onClick={() => choose(SHARED)}>
              <span className="env-dot" aria-hidden="true" />
              <span className="grow">{ENV_TEXTS.globals}</span>
              <span className="dim-text">{ENV_TEXTS.varCount(varCount(doc, SHARED))}</span>
            </button>
            {doc.names.map((env) => (
              <button
                key={env}
                type="button"
                className="nav-row env-row"
                data-env-row={env}
                aria-current={selected === env ? "page" : undefined}
                onClick={() => choose(env)}
                onContextMenu={(e) => registerContextMenu(e, envMenu(env))}
              >
                <span className="env-dot" style={{ background: envColour(env) }} aria-hidden="true" />
                <span className="grow">{env}</span>
                {Object.keys(doc.private[env] ?? {}).length > 0 && (
                  <span className="env-lock" title={ENV_TEXTS.hasSecrets}>
                    <Icon name="lock" size={12} aria-label={ENV_TEXTS.hasSecrets} />
                  </span>
                )}
                <span className="dim-text">{ENV_TEXTS.varCount(varCount(doc, env))}</span>
              </button>
            ))}
            <button type="button" className="nav-row env-row" aria-current={selected === RUNTIME ? "page" : undefined} onClick={() => choose(RUNTIME)}>
              <span className="env-dot" aria-hidden="true" />
              <span className="grow">{ENV_TEXTS.runtime}</span>
              <span className="dim-text">{ENV_TEXTS.varCount(runtimeCount)}</span>
            </button>
            <p className="dim-text envs-note">{note}</p>
          </nav>
          <div className="envs-main">
            {selected === RUNTIME ? (
              <RuntimeTable doc={doc} />
            ) : (
              <>
                <div className="envs-tools">
                  <input
                    className="field envs-filter"
                    placeholder={ENV_TEXTS.filter}
                    aria-label={ENV_TEXTS.filter}
                    value={filter}
                    onChange={(e) => setFilter(e.target.value)}
                  />
                  <div className="seg" role="group">
                    <button type="button" aria-pressed={!raw} onClick={() => setRaw(false)}>
                      {ENV_TEXTS.table}
                    </button>
                    <button type="button" aria-pressed={raw} onClick={() => setRaw(true)}>
                      {ENV_TEXTS.raw}
                    </button>
                  </div>
                  <span className="dim-text envs-hint">
                    {savedNote && ENV_TEXTS.saved}
                    {ENV_TEXTS.useAs}
                  </span>
                </div>
                {warnings.map((w) => (
                  <div key={w.name} className="env-warning" role="status">
                    <span>{w.text}</span>
                    <button
                      type="button"
                      className="btn btn-small"
                      onClick={() =>
                        document.querySelector<HTMLInputElement>(`[data-env-cell="${CSS.escape(`${w.envs[0]}|${w.name}`)}"]`)?.focus()
                      }
                    >
                      {ENV_TEXTS.addValue}
                    </button>
                    <button type="button" className="btn btn-small" onClick={() => void actions.openFile?.(w.paths[0])}>
                      {ENV_TEXTS.showRequest}
                    </button>
                  </div>
                ))}
                {raw ? (
                  <RawEditor doc={doc} commit={commit} />
                ) : (
                  <Table doc={doc} selected={selected} active={active} usage={usage} filter={filter} commit={commit} root={root} />
                )}
              </>
            )}
          </div>
        </div>
      )}
    </section>
  );
}
