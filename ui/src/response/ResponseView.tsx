// The response face of a request tab: status line, GraphQL errors, and the Pretty, Raw, Headers, Cookies,
// Timing and Tests tabs. Loaded on first use.
import { useMemo, useState, type ReactNode } from "react";
import { registerContextMenu, SEPARATOR } from "../frame/context-menu";
import { Icon } from "../frame/icons";
import type { ResponseData } from "../common/model";
import { commandBridge, copyText } from "../spine/bridge";
import { formatBytes, formatMicros, statusClass } from "../spine/format";
import { toast } from "../spine/notify";
import { setState, useStore, type Tab } from "../spine/store";
import { tabActions } from "../tabs/actions";
import { treeActions } from "../tree/actions";
import { ScriptReport } from "../progress/ScriptReport";
import { BigText } from "./BigText";
import { applyFilter, filterLines } from "./filter";
import { jsonToLines, lineText, plainLines, type JsonLine } from "./json-lines";
import { LineView } from "./LineView";
import {
  BIG_BODY,
  choosePresentation,
  connectionNote,
  cookieHeader,
  cookieRows,
  graphqlErrors,
  headerLines,
  isGraphqlRequest,
  isJsonResponse,
  lineHeight as lineHeightFor,
  rawText,
  redirectLines,
  referenceText,
  saveFileName,
  timingBars,
  timingScale,
  tlsLabel,
  WRAP_LINE_LIMIT,
} from "./present";
import { doneRun, type DoneRun } from "./run";
import { RESPONSE_TEXTS as T } from "./texts";
import "./response.css";

const MIB = 1_048_576;
// A head without its closing empty line still ends where a line stops looking like "Name:".
const HEADER_NAME = /^[!#$%&'*+.^_`|~0-9A-Za-z-]+:/;
type ResTab = keyof typeof T.tabs;

async function copy(text: string, done: string): Promise<void> {
  await copyText(text);
  toast(done);
}

function saveVariable(value: string, name: string): void {
  void treeActions.makeVariable(value, name);
}

async function saveResponse(tab: Tab, response: ResponseData): Promise<void> {
  const path = await commandBridge.pickSavePath(saveFileName(tab.spec.name, response));
  if (!path) return;
  try {
    await commandBridge.saveBytes(
      path,
      response.bodyBase64 !== null ? { base64: response.bodyBase64 } : { text: response.bodyText ?? "" },
    );
    toast(T.saved(path));
  } catch (error) {
    toast(T.saveFailed(String(error)), "err");
  }
}

function StatusLine({ tab, run }: { tab: Tab; run: DoneRun }) {
  const r = run.result.response;
  const tls = tlsLabel(r);
  const hops = redirectLines(r.redirects);
  const comparable = run.histId !== null && run.histId !== undefined;
  return (
    <div className="res-status rv-status">
      <span className={`pill ${statusClass(r.status)}`}>
        {r.status} {r.statusText}
      </span>
      <span className="res-stat rv-stat">
        <span className="rv-label">{T.time}</span> {formatMicros(r.timing.totalUs)}
      </span>
      <span className="res-stat rv-stat" title={r.decodedBytes !== r.sizeBytes ? T.afterDecompression(formatBytes(r.decodedBytes)) : undefined}>
        <span className="rv-label">{T.size}</span> {formatBytes(r.sizeBytes)}
      </span>
      {r.remoteAddr ? (
        <span className="res-stat rv-stat rv-wide">
          <span className="rv-label">{T.remote}</span> {r.remoteAddr}
        </span>
      ) : null}
      {tls ? (
        <span className="res-stat rv-stat rv-wide">
          <span className="rv-label">{T.tls}</span> {tls}
        </span>
      ) : null}
      {hops.length > 0 ? (
        <span className="res-stat rv-stat" title={hops.join("\n")}>
          <span className="rv-label">{T.redirects}</span> {hops.length}
        </span>
      ) : null}
      <span className="rv-grow" />
      {comparable ? (
        <button
          type="button"
          className="icon-btn"
          aria-label={T.compare}
          title={T.compare}
          onClick={() => setState({ comparePick: { tabId: tab.id, against: run.histId as string } })}
        >
          <Icon name="clock" size={16} />
        </button>
      ) : null}
      <button
        type="button"
        className="icon-btn"
        aria-label={T.copyResponse}
        title={T.copyBody}
        onClick={() => void copy(r.bodyText ?? "", T.responseCopied)}
      >
        <Icon name="copy" size={16} />
      </button>
      <button type="button" className="icon-btn" aria-label={T.saveResponse} title={T.saveBody} onClick={() => void saveResponse(tab, r)}>
        <Icon name="folder" size={16} />
      </button>
    </div>
  );
}

function GraphqlErrors({ tab, body }: { tab: Tab; body: string | null }) {
  const summary = useMemo(() => graphqlErrors(body), [body]);
  if (!summary) return null;
  return (
    <section className="rv-gql" aria-label={T.gqlRegion}>
      <h3 className="rv-gql-head">{T.gqlHeading(summary.count, summary.partial)}</h3>
      <ul>
        {summary.errors.map((e, i) => (
          <li key={i}>
            <span>{e.message}</span>
            {e.code ? <code className="rv-gql-code">{e.code}</code> : null}
            {e.path ? <span className="rv-dim"> at {e.path}</span> : null}
            {e.locations.map((l, k) => (
              <button
                key={k}
                type="button"
                className="btn btn-small"
                title={T.showInQuery}
                onClick={() => {
                  tabActions.setReqTab(tab.id, "body");
                  window.dispatchEvent(new CustomEvent("halvero:gql-goto", { detail: { tabId: tab.id, line: l.line, column: l.column } }));
                }}
              >
                {l.line}:{l.column}
              </button>
            ))}
          </li>
        ))}
      </ul>
    </section>
  );
}

function PrettyTab({ tab, response }: { tab: Tab; response: ResponseData }) {
  const settings = useStore((s) => s.settings);
  const [filterOpen, setFilterOpen] = useState(false);
  const [filter, setFilter] = useState("");
  const [forceFormat, setForceFormat] = useState(false);
  const lh = lineHeightFor(settings.codeSize);
  const json = isJsonResponse(response);
  const presentation = choosePresentation(response, filter, settings.prettyLimitMb);
  const body = response.bodyText ?? "";

  const model = useMemo((): { lines: JsonLine[]; error: string | null } => {
    if (presentation.kind !== "lines") return { lines: [], error: null };
    if (filter !== "") {
      const result = applyFilter(body, filter);
      return result.ok ? { lines: filterLines(result.value), error: null } : { lines: [], error: result.error };
    }
    if (body.length > settings.prettyLimitMb * MIB) return { lines: plainLines(body), error: null };
    return { lines: jsonToLines(body) ?? plainLines(body), error: null };
  }, [presentation.kind, filter, body, settings.prettyLimitMb]);

  const closeFilter = () => {
    setFilter("");
    setFilterOpen(false);
  };

  const filterBar =
    json && presentation.kind !== "image" && presentation.kind !== "binary" ? (
      <div className="rv-filter">
        {filterOpen ? (
          <input
            className="rv-filter-input"
            aria-label={T.filterLabel}
            placeholder={T.filterPlaceholder}
            autoFocus
            spellCheck={false}
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.stopPropagation();
                closeFilter();
              }
            }}
            onBlur={() => {
              if (filter.trim() === "") closeFilter();
            }}
          />
        ) : (
          <button type="button" className="btn btn-small" onClick={() => setFilterOpen(true)}>
            <Icon name="filter" size={14} /> {T.filter} <span className="rv-dim">{T.filterHint}</span>
          </button>
        )}
        {model.error ? <span className="rv-error">{model.error}</span> : null}
      </div>
    ) : null;

  let content: ReactNode;
  if (presentation.kind === "image") {
    content = (
      <div className="rv-image">
        <img src={presentation.src} alt={T.image} />
      </div>
    );
  } else if (presentation.kind === "binary") {
    content = <p className="rv-note">{presentation.text}</p>;
  } else if (presentation.kind === "big") {
    content = (
      <BigText
        text={body}
        json={presentation.json}
        format={presentation.formatByDefault || forceFormat}
        onFormatAnyway={presentation.json && !presentation.formatByDefault ? () => setForceFormat(true) : undefined}
        lineHeight={lh}
      />
    );
  } else if (model.lines.length === 0 || (model.lines.length === 1 && lineText(model.lines[0]) === "")) {
    content = model.error ? null : <p className="rv-note">{T.emptyBody}</p>;
  } else {
    const lines = model.lines;
    content = (
      <LineView
        lines={lines}
        lineHeight={lh}
        wrap={settings.wrapResponses && lines.length < WRAP_LINE_LIMIT}
        foldable={lines.some((l) => l.end !== undefined)}
        paths={filter === ""}
        copyAll={() => (filter === "" ? body : lines.map(lineText).join("\n"))}
        reference={tab.path && filter === "" ? (path) => referenceText(tab.spec, tab.path as string, path) : undefined}
        saveVariable={saveVariable}
      />
    );
  }
  return (
    <>
      {filterBar}
      {content}
    </>
  );
}

function RawTab({ response }: { response: ResponseData }) {
  const settings = useStore((s) => s.settings);
  const lh = lineHeightFor(settings.codeSize);
  const text = useMemo(() => rawText(response), [response]);
  const lines = useMemo(() => ((response.bodyText ?? "").length >= BIG_BODY ? null : plainLines(text)), [response, text]);
  if (!lines) return <BigText text={text} json={false} format={false} lineHeight={lh} />;
  return (
    <LineView
      lines={lines}
      lineHeight={lh}
      wrap={settings.wrapResponses && lines.length < WRAP_LINE_LIMIT}
      foldable={false}
      paths={false}
      copyAll={() => text}
    />
  );
}

function KvTable({ head, rows, menu }: { head: string[]; rows: string[][]; menu: (i: number) => Parameters<typeof registerContextMenu>[1] }) {
  return (
    <div className="rv-table-box">
      <table className="rv-table">
        <thead>
          <tr>
            {head.map((h) => (
              <th key={h} scope="col">
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((cells, i) => (
            <tr key={i} tabIndex={0} onContextMenu={(event) => registerContextMenu(event, menu(i))}>
              {cells.map((c, k) => (
                <td key={k} className={k === 0 ? "rv-td-name" : undefined}>
                  {c}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function HeadersTab({ response }: { response: ResponseData }) {
  const headers = response.headers;
  return (
    <KvTable
      head={[T.name, T.value]}
      rows={headers.map((h) => [h.name, h.value])}
      menu={(i) => {
        const h = headers[i];
        return [
          { label: T.copyValue, run: () => void copy(h.value, T.valueCopied) },
          { label: T.copyName, run: () => void copy(h.name, T.nameCopied) },
          { label: T.copyHeader(h.name), run: () => void copy(`${h.name}: ${h.value}`, T.headerCopied) },
          { label: T.saveAsVariable, run: () => saveVariable(h.value, h.name) },
          SEPARATOR,
          { label: T.copyAllHeaders, run: () => void copy(headerLines(headers), T.headersCopied) },
        ];
      }}
    />
  );
}

function CookiesTab({ response }: { response: ResponseData }) {
  const rows = useMemo(() => cookieRows(response.headers), [response]);
  if (rows.length === 0) return <p className="rv-note">{T.noCookies}</p>;
  return (
    <KvTable
      head={[T.name, T.value, T.path, T.flags]}
      rows={rows.map((c) => [c.name, c.value, c.path, c.flags])}
      menu={(i) => {
        const c = rows[i];
        return [
          { label: T.copyValue, run: () => void copy(c.value, T.valueCopied) },
          { label: T.copyName, run: () => void copy(c.name, T.nameCopied) },
          { label: T.copyCookie(c.name), run: () => void copy(`${c.name}=${c.value}`, T.cookieCopied) },
          { label: T.saveAsVariable, run: () => saveVariable(c.value, c.name) },
          SEPARATOR,
          { label: T.copyCookieHeader, run: () => void copy(cookieHeader(rows), T.cookieHeaderCopied) },
        ];
      }}
    />
  );
}

// The first word of the first line, and each header name up to the first empty line, stand out.
function Card({ title, text, extra }: { title: string; text: string; extra?: ReactNode }) {
  const lines = text.split("\n").map((line) => line.replace(/\r$/, ""));
  let inHead = true;
  return (
    <section className="rv-card" aria-label={title}>
      <header className="rv-card-head">
        <h3>{title}</h3>
        <span className="rv-grow" />
        {extra}
        <button type="button" className="btn btn-small" onClick={() => void copy(text, T.cardCopied(title))}>
          <Icon name="copy" size={14} /> {T.copyCard(title)}
        </button>
      </header>
      <pre className="rv-card-body">
        {lines.map((line, i) => {
          if (i === 0) {
            const space = line.indexOf(" ");
            const word = space < 0 ? line : line.slice(0, space);
            return (
              <div key={i}>
                <span className="rv-ck">{word}</span>
                {line.slice(word.length)}
              </div>
            );
          }
          if (line.trim() === "") inHead = false;
          const name = HEADER_NAME.exec(line);
          if (!name) inHead = false;
          const colon = line.indexOf(":");
          if (inHead && name)
            return (
              <div key={i}>
                <span className="rv-ck">{line.slice(0, colon + 1)}</span>
                {line.slice(colon + 1)}
              </div>
            );
          return <div key={i}>{line === "" ? " " : line}</div>;
        })}
      </pre>
    </section>
  );
}

function TimingTab({ tab, response }: { tab: Tab; response: ResponseData }) {
  const bars = timingBars(response.timing);
  const scale = timingScale(response.timing.totalUs);
  return (
    <div className="rv-timing">
      <div className="rv-t-grid">
        <div className="rv-t-row rv-t-head">
          <span>{T.phase}</span>
          <span className="rv-t-scale">
            {scale.map((s, i) => (
              <span key={i}>{s}</span>
            ))}
          </span>
          <span className="rv-t-num">{T.time}</span>
        </div>
        {bars.map((b) => (
          <div className="rv-t-row" key={b.key}>
            <span>{b.label}</span>
            <span className="rv-t-track">
              <span className={`rv-t-bar rv-t-${b.key}`} style={{ left: `${b.left}%`, width: `${b.width}%` }} />
            </span>
            <span className="rv-t-num">{formatMicros(b.us)}</span>
          </div>
        ))}
        <div className="rv-t-row rv-t-total">
          <span>{T.total}</span>
          <span className="rv-dim">{connectionNote(response.timing)}</span>
          <span className="rv-t-num">{formatMicros(response.timing.totalUs)}</span>
        </div>
      </div>
      <div className="rv-cards">
        <Card
          title={T.rawRequest}
          text={response.rawRequest}
          extra={
            <button type="button" className="btn btn-small" onClick={() => void tabActions.copyCurl(tab.id)}>
              {T.copyCurl}
            </button>
          }
        />
        <Card title={T.rawResponse} text={rawText(response, true)} />
      </div>
    </div>
  );
}

function TestsTab({ run }: { run: DoneRun }) {
  const { pre, post } = run.script ?? {};
  if (!pre && !post) return <p className="rv-note">{T.noScripts}</p>;
  return (
    <div className="rv-report">
      <ScriptReport script={run.script} />
    </div>
  );
}

function testsBadge(run: DoneRun): { text: string; bad: boolean } | null {
  const { pre, post } = run.script ?? {};
  if (!pre && !post) return null;
  const tests = [...(pre?.tests ?? []), ...(post?.tests ?? [])];
  const scriptFailed = Boolean(pre?.error || post?.error);
  const bad = scriptFailed || tests.some((t) => !t.passed);
  if (tests.length > 0) return { text: `${tests.filter((t) => t.passed).length}/${tests.length}`, bad };
  return { text: scriptFailed ? "!" : "", bad };
}

export function ResponseView({ tab }: { tab: Tab }) {
  const run = doneRun(tab.run);
  if (!run) return null;
  const r = run.result.response;
  const cookies = cookieRows(r.headers).length;
  const tests = testsBadge(run);
  const tabs: { id: ResTab; badge?: string; bad?: boolean }[] = [
    { id: "pretty" },
    { id: "raw" },
    { id: "headers", badge: String(r.headers.length) },
    { id: "cookies", badge: cookies > 0 ? String(cookies) : undefined },
    { id: "timing" },
  ];
  if (tests) tabs.push({ id: "tests", badge: tests.text || undefined, bad: tests.bad });
  const current = (tabs.some((t) => t.id === tab.resTab) ? tab.resTab : "pretty") as ResTab;
  const panelId = `rv-panel-${tab.id}`;
  return (
    <div className="rv">
      <StatusLine tab={tab} run={run} />
      {isGraphqlRequest(run.result.resolved ?? tab.spec) || isGraphqlRequest(tab.spec) ? <GraphqlErrors tab={tab} body={r.bodyText} /> : null}
      <div className="rv-tabs" role="tablist" aria-label={T.responseTabs}>
        {tabs.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            id={`rv-tab-${tab.id}-${t.id}`}
            aria-selected={t.id === current}
            aria-controls={panelId}
            tabIndex={t.id === current ? 0 : -1}
            className={`rv-tab${t.id === current ? " active" : ""}`}
            onClick={() => tabActions.setResTab(tab.id, t.id)}
          >
            {T.tabs[t.id]}
            {t.badge ? <span className={`rv-badge${t.bad ? " bad" : ""}`}>{t.badge}</span> : null}
          </button>
        ))}
      </div>
      {r.truncated ? (
        <div className="rv-banner" role="status">
          {T.truncated(formatBytes(r.decodedBytes))}
        </div>
      ) : null}
      <div className="rv-panel" role="tabpanel" id={panelId} aria-labelledby={`rv-tab-${tab.id}-${current}`}>
        {current === "pretty" ? <PrettyTab tab={tab} response={r} /> : null}
        {current === "raw" ? <RawTab response={r} /> : null}
        {current === "headers" ? <HeadersTab response={r} /> : null}
        {current === "cookies" ? <CookiesTab response={r} /> : null}
        {current === "timing" ? <TimingTab tab={tab} response={r} /> : null}
        {current === "tests" ? <TestsTab run={run} /> : null}
      </div>
    </div>
  );
}

export default ResponseView;
