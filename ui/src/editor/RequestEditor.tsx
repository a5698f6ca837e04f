// The upper pane of a request: the request bar (method, URL, send), the editor tabs with their badges,
// the reference-name field and the cURL and Code buttons. Every edit goes through the tab's `edit`.
import { memo, useEffect, useId, useRef, useState, type ClipboardEvent } from "react";
import { modifierLabel } from "../common/platform";
import { actions } from "../spine/actions";
import { setState, type Tab } from "../spine/store";
import { methodClass } from "../spine/format";
import { tabActions } from "../tabs/actions";
import { VarInput } from "../fields";
import { Icon } from "../frame/icons";
import { Loader } from "../frame/Loader";
import {
  customMethod,
  editorTabs,
  fileStem,
  isCurlCommand,
  isGoodRefName,
  METHODS,
  problemPlace,
  refNameFrom,
  requestKind,
  urlPlaceholder,
  type EditorTabId,
} from "./model";
import { EditorPane } from "./panes";
import { useSaveProblem } from "./save-problems";
import { EDITOR_TEXTS } from "./texts";
import "./editor.css";

const MOD = modifierLabel(typeof navigator === "undefined" ? "" : navigator.platform);

function MethodMenu({ tab, onClose }: { tab: Tab; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [custom, setCustom] = useState("");
  const current = tab.spec.method.toUpperCase();
  const choose = (method: string) => {
    tabActions.edit(tab.id, (spec) => ({ ...spec, method }));
    onClose();
  };
  useEffect(() => {
    ref.current?.querySelector<HTMLElement>('[aria-checked="true"]')?.focus();
    const press = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    window.addEventListener("pointerdown", press, true);
    return () => window.removeEventListener("pointerdown", press, true);
  }, [onClose]);
  return (
    <div
      ref={ref}
      className="ed-method-menu"
      role="menu"
      aria-label={EDITOR_TEXTS.methodsLabel}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          onClose();
          return;
        }
        if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
        const items = [...(ref.current?.querySelectorAll<HTMLElement>('[role="menuitemradio"], input') ?? [])];
        const at = items.indexOf(document.activeElement as HTMLElement);
        const next = (at + (e.key === "ArrowDown" ? 1 : -1) + items.length) % items.length;
        items[next]?.focus();
        e.preventDefault();
      }}
    >
      {METHODS.map((method) => (
        <button
          key={method}
          type="button"
          role="menuitemradio"
          aria-checked={method === current}
          className="ed-method-item"
          onClick={() => choose(method)}
        >
          <span className={`method ${methodClass(method)}`}>{method}</span>
          {method === current && <span className="ed-check" aria-hidden="true">✓</span>}
        </button>
      ))}
      <div className="ed-menu-rule" role="separator" />
      <form
        onSubmit={(e) => {
          e.preventDefault();
          const method = customMethod(custom);
          if (method) choose(method);
        }}
      >
        <input
          className="field ed-custom"
          aria-label={EDITOR_TEXTS.customMethod}
          placeholder={EDITOR_TEXTS.customMethod}
          value={custom}
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => setCustom(e.target.value)}
        />
      </form>
    </div>
  );
}

function SendButton({ tab }: { tab: Tab }) {
  const kind = requestKind(tab.spec);
  if (kind === "websocket" || kind === "grpc" || kind === "sse") return null;
  if (tab.run.kind === "sending")
    return (
      <button type="button" className="btn ed-send" onClick={() => actions.cancel?.(tab.id)}>
        <Loader size={14} />
        {EDITOR_TEXTS.cancel}
        <kbd>{EDITOR_TEXTS.esc}</kbd>
      </button>
    );
  return (
    <button type="button" className="btn btn-primary ed-send" onClick={() => actions.send?.(tab.id)}>
      <Icon name="send" size={14} />
      {EDITOR_TEXTS.send}
      <kbd>{MOD === "⌘" ? "⌘↵" : "Ctrl ↵"}</kbd>
    </button>
  );
}

// Typing in the body replaces the tab on every key, and the bar shows nothing of the body: it is drawn
// again only when what it reads changes (the method, URL and headers, which decide the request's kind,
// whether a run is sending, the problem; not a running send's progress). A new read of the tab here belongs
// in this comparison too.
const RequestBar = memo(
  RequestBarNow,
  (a: BarProps, b: BarProps) =>
    a.problem === b.problem &&
    a.tab.id === b.tab.id &&
    a.tab.run.kind === b.tab.run.kind &&
    a.tab.spec.method === b.tab.spec.method &&
    a.tab.spec.url === b.tab.spec.url &&
    a.tab.spec.headers === b.tab.spec.headers,
);

interface BarProps {
  tab: Tab;
  problem: string | null;
}

function RequestBarNow({ tab, problem }: BarProps) {
  const [menu, setMenu] = useState(false);
  const methodRef = useRef<HTMLButtonElement>(null);
  const kind = requestKind(tab.spec);
  const composing = useRef(false);
  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const text = e.clipboardData.getData("text/plain");
    if (!isCurlCommand(text)) return;
    e.preventDefault();
    void tabActions.importCurl(text, tab.id);
  };
  const closeMenu = () => {
    setMenu(false);
    methodRef.current?.focus();
  };
  return (
    <div className="ed-bar-wrap">
      <div className="ed-bar">
        <div className="ed-method-wrap">
          <button
            ref={methodRef}
            type="button"
            className="ed-method"
            aria-label={EDITOR_TEXTS.method}
            aria-haspopup="menu"
            aria-expanded={menu}
            onClick={() => setMenu((m) => !m)}
          >
            <span className={`method ${methodClass(tab.spec.method)}`}>{tab.spec.method}</span>
            <Icon name="chevronDown" size={14} />
          </button>
          {menu && <MethodMenu tab={tab} onClose={closeMenu} />}
        </div>
        <VarInput
          className="ed-url"
          value={tab.spec.url}
          label={EDITOR_TEXTS.urlLabel}
          placeholder={urlPlaceholder(kind)}
          invalid={problem !== null}
          onChange={(url) => tabActions.edit(tab.id, (spec) => ({ ...spec, url }))}
          onPaste={onPaste}
          onKeyDown={(e) => {
            composing.current = e.nativeEvent.isComposing;
            if (e.key === "Enter" && !e.nativeEvent.isComposing && !e.metaKey && !e.ctrlKey) {
              e.preventDefault();
              actions.send?.(tab.id);
            }
          }}
        />
        <SendButton tab={tab} />
      </div>
      {problem && (
        <p className="field-error ed-problem" role="alert">
          {problem}
        </p>
      )}
    </div>
  );
}

function RefNameField({ tab, problem }: { tab: Tab; problem: string | null }) {
  const stem = fileStem(tab.path ?? "");
  const value = tab.spec.refName ?? "";
  const bad = value !== "" && !isGoodRefName(value);
  const shown = value || stem;
  const tip = EDITOR_TEXTS.refNameTip(shown) + (bad ? "\n" + EDITOR_TEXTS.refNameBad : "");
  const width = Math.max(4, shown.length) + 1;
  return (
    <label className="ed-ref" title={problem ?? tip}>
      <span aria-hidden="true">@</span>
      <input
        className="ed-ref-input"
        aria-label={EDITOR_TEXTS.refNameLabel}
        aria-invalid={bad || problem !== null || undefined}
        placeholder={stem}
        value={value}
        spellCheck={false}
        autoComplete="off"
        style={{ width: `${width}ch` }}
        onChange={(e) => {
          const refName = refNameFrom(e.target.value);
          tabActions.edit(tab.id, (spec) => ({ ...spec, refName }));
        }}
      />
    </label>
  );
}

export function RequestEditor({ tab }: { tab: Tab }) {
  const kind = requestKind(tab.spec);
  const tabs = editorTabs(tab.spec);
  const current = (tabs.find((t) => t.id === tab.reqTab)?.id ?? "params") as EditorTabId;
  const problem = useSaveProblem(tab.id);
  const place = problem ? problemPlace(problem) : null;
  const base = useId();
  return (
    <div className="ed">
      <RequestBar tab={tab} problem={place === "request" ? problem : null} />
      <div className="ed-tabs-row">
        <div className="ed-tabs" role="tablist" aria-label={EDITOR_TEXTS.tabsLabel}>
          {tabs.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              id={`${base}-${t.id}`}
              aria-selected={t.id === current}
              aria-controls={`${base}-pane`}
              tabIndex={t.id === current ? 0 : -1}
              className={`ed-tab${place === t.id ? " has-problem" : ""}`}
              onClick={() => tabActions.setReqTab(tab.id, t.id)}
            >
              {t.label}
              {t.count !== null && <span className="ed-count">{t.count}</span>}
              {t.dot && <span className="ed-dot" aria-label={EDITOR_TEXTS.hasContent} />}
            </button>
          ))}
        </div>
        <div className="ed-tools">
          {tab.path !== null && <RefNameField tab={tab} problem={place === "refName" ? problem : null} />}
          {kind !== "websocket" && (
            <>
              {kind !== "grpc" && (
                <button type="button" className="btn btn-small" title={EDITOR_TEXTS.curlTip} onClick={() => void tabActions.copyCurl(tab.id)}>
                  {EDITOR_TEXTS.curl}
                </button>
              )}
              <button
                type="button"
                className="btn btn-small"
                title={EDITOR_TEXTS.codeTip}
                onClick={() => setState({ codeGen: { spec: structuredClone(tab.spec) } })}
              >
                <Icon name="code" size={14} />
                {EDITOR_TEXTS.code}
              </button>
            </>
          )}
        </div>
      </div>
      {place === "refName" && problem && (
        <p className="field-error ed-problem" role="alert">
          {problem}
        </p>
      )}
      <div className="ed-pane" role="tabpanel" id={`${base}-pane`} aria-labelledby={`${base}-${current}`}>
        {place === current && problem && (
          <p className="field-error ed-problem" role="alert">
            {problem}
          </p>
        )}
        <EditorPane tab={tab} id={current} />
      </div>
    </div>
  );
}
