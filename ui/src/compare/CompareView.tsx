// Two stored runs of one request side by side: status, headers and body, JSON bodies by structure. It
// takes the place of the tab's response pane while the tab's comparison is set.
import { useEffect, useMemo, useRef, useState } from "react";
import type { HistoryEntry, StoredRun } from "../common/model";
import { closeCompare } from "../history/actions";
import { asEntries } from "../history/model";
import { formatBytes, formatMicros, methodLabel, statusClass } from "../spine/format";
import { runStore } from "../spine/runs";
import { readStoredText, writeStoredText, STORAGE_KEYS } from "../spine/storage";
import { useStore, type Tab } from "../spine/store";
import {
  compareBodies,
  compareHeaders,
  figure,
  moveHunk,
  parseIgnore,
  splitHunks,
  toPairs,
  unifiedHunks,
  type BodyDiff,
  type DiffPair,
  type DiffRow,
  type DiffSide,
} from "./diff";
import { isTypingTarget, missingBanner, runTime } from "./model";
import { COMPARE_TEXTS as T } from "./texts";
import "../common/segmented.css";
import "./compare.css";

const PATH_LIMIT = 500;
type Mode = "split" | "unified";

function storedMode(): Mode {
  return readStoredText(STORAGE_KEYS.diffMode, "split") === "unified" ? "unified" : "split";
}

function useRuns(a: string, b: string): { a: StoredRun | null; b: StoredRun | null } | null {
  const [runs, setRuns] = useState<{ key: string; a: StoredRun | null; b: StoredRun | null } | null>(null);
  const key = `${a}|${b}`;
  useEffect(() => {
    let live = true;
    const load = (id: string) => runStore.getRun(id).catch(() => null);
    void Promise.all([load(a), load(b)]).then(([ra, rb]) => live && setRuns({ key, a: ra, b: rb }));
    return () => {
      live = false;
    };
  }, [a, b, key]);
  return runs && runs.key === key ? runs : null;
}

function Side({ letter, entry, run }: { letter: string; entry: HistoryEntry | undefined; run: StoredRun | null }) {
  const method = methodLabel(run?.request.method ?? entry?.spec.method);
  const tip = `${run?.request.method ?? entry?.spec.method ?? ""} ${run?.request.url ?? entry?.spec.url ?? ""}`.trim();
  const status = run?.status ?? entry?.status ?? null;
  return (
    <span className="cmp-side" title={tip}>
      <span className="cmp-letter">{letter}</span>
      <span className="cmp-method">{method}</span>
      {status !== null && <span className={`cmp-status ${statusClass(status)}`}>{status}</span>}
      <span className="cmp-when">{entry ? runTime(run?.at ?? entry.at) : T.removed}</span>
    </span>
  );
}

function Figure({ label, text, tone }: { label: string; text: string; tone: string | null }) {
  return (
    <span className="cmp-figure">
      <span className="cmp-figure-label">{label}</span>
      <span className={tone ? `cmp-tone-${tone}` : undefined}>{text}</span>
    </span>
  );
}

function HeadersSection({ runA, runB, ignore }: { runA: StoredRun; runB: StoredRun; ignore: string[] }) {
  const [showSame, setShowSame] = useState(false);
  const rows = useMemo(() => compareHeaders(runA.headers, runB.headers, ignore), [runA, runB, ignore]);
  const changed = rows.filter((r) => r.kind !== "same");
  const same = rows.length - changed.length;
  const shown = showSame ? rows : changed;
  const mark = { changed: "~", added: "+", removed: "−", same: "" } as const;
  return (
    <section className="cmp-section">
      <h3 className="cmp-h">
        {T.headers} <span className="cmp-count">{changed.length > 0 ? T.changed(changed.length) : T.noChanges}</span>
      </h3>
      {shown.length > 0 && (
        <table className="cmp-table">
          <tbody>
            {shown.map((r) => (
              <tr key={`${r.kind}:${r.name}`} className={`cmp-h-${r.kind}`}>
                <td className="cmp-mark">{mark[r.kind]}</td>
                <td className="cmp-name">{r.name}</td>
                <td className="cmp-old">{r.a ?? T.none}</td>
                <td className="cmp-new">{r.b ?? T.none}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {same > 0 && (
        <button type="button" className="btn btn-small cmp-more" onClick={() => setShowSame((v) => !v)}>
          {showSame ? T.hideSame(same) : T.showSame(same)}
        </button>
      )}
    </section>
  );
}

function PathsSection({ diff }: { diff: BodyDiff }) {
  if (!diff.json || diff.paths.length === 0) return null;
  return (
    <section className="cmp-section">
      <h3 className="cmp-h">
        {T.jsonChanges} <span className="cmp-count">{diff.paths.length}</span>
      </h3>
      <table className="cmp-table">
        <tbody>
          {diff.paths.slice(0, PATH_LIMIT).map((p) => (
            <tr key={p.path} className={`cmp-p-${p.kind}`}>
              <td className="cmp-name">{p.path}</td>
              <td className="cmp-old">{p.a ?? T.none}</td>
              <td className="cmp-new">{p.b ?? T.none}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {diff.paths.length > PATH_LIMIT && <p className="cmp-note">{T.firstOf(PATH_LIMIT, diff.paths.length)}</p>}
    </section>
  );
}

const MARK = { add: "+", del: "−", same: " " } as const;

function UnifiedRows({ rows, current }: { rows: DiffRow[]; current: number | null }) {
  return (
    <table className="cmp-diff">
      <colgroup>
        <col className="cmp-col-no" />
        <col className="cmp-col-no" />
        <col className="cmp-col-mark" />
        <col />
      </colgroup>
      <tbody>
        {rows.map((row, i) =>
          row.kind === "gap" ? (
            <tr key={i} data-row={i} className="cmp-gap">
              <td colSpan={4}>{T.gap(row.count)}</td>
            </tr>
          ) : (
            <tr key={i} data-row={i} className={`cmp-l-${row.kind}${i === current ? " cmp-current" : ""}`}>
              <td className="cmp-no">{row.a ?? ""}</td>
              <td className="cmp-no">{row.b ?? ""}</td>
              <td className="cmp-mark">{MARK[row.kind]}</td>
              <td className="cmp-code">{row.text}</td>
            </tr>
          ),
        )}
      </tbody>
    </table>
  );
}

function Half({ side }: { side: DiffSide | null }) {
  if (!side) return (
    <>
      <td className="cmp-no cmp-empty" />
      <td className="cmp-code cmp-empty" />
    </>
  );
  return (
    <>
      <td className={`cmp-no cmp-l-${side.kind}`}>{side.no}</td>
      <td className={`cmp-code cmp-l-${side.kind}`}>{side.text}</td>
    </>
  );
}

function SplitRows({ pairs, current }: { pairs: DiffPair[]; current: number | null }) {
  return (
    <table className="cmp-diff cmp-split">
      <colgroup>
        <col className="cmp-col-no" />
        <col />
        <col className="cmp-col-no" />
        <col />
      </colgroup>
      <tbody>
        {pairs.map((pair, i) =>
          pair.kind === "gap" ? (
            <tr key={i} data-row={i} className="cmp-gap">
              <td colSpan={2}>{T.gap(pair.count)}</td>
              <td colSpan={2}>{T.gap(pair.count)}</td>
            </tr>
          ) : (
            <tr key={i} data-row={i} className={i === current ? "cmp-current" : undefined}>
              <Half side={pair.left} />
              <Half side={pair.right} />
            </tr>
          ),
        )}
      </tbody>
    </table>
  );
}

export default function CompareView({ tab }: { tab: Tab }) {
  const pair = tab.compare ?? { a: "", b: "" };
  const runs = useRuns(pair.a, pair.b);
  const history = useStore((s) => s.history);
  const limitMb = useStore((s) => s.settings.prettyLimitMb);
  const entries = useMemo(() => asEntries(history), [history]);
  const entryA = entries.find((e) => e.id === pair.a);
  const entryB = entries.find((e) => e.id === pair.b);
  const [mode, setMode] = useState<Mode>(storedMode);
  const [ignoreText, setIgnoreText] = useState(() => readStoredText(STORAGE_KEYS.diffIgnore, ""));
  const ignore = useMemo(() => parseIgnore(ignoreText), [ignoreText]);
  const [current, setCurrent] = useState<number | null>(null);
  const body = useRef<HTMLDivElement>(null);

  const runA = runs?.a ?? null;
  const runB = runs?.b ?? null;
  const limit = limitMb * 1048576;
  const textA = runA?.bodyText ?? null;
  const textB = runB?.bodyText ?? null;
  const diffable = textA !== null && textB !== null && textA.length <= limit && textB.length <= limit;
  const diff = useMemo(() => (diffable ? compareBodies(textA, textB, ignore) : null), [diffable, textA, textB, ignore]);
  const pairs = useMemo(() => (diff && mode === "split" ? toPairs(diff.rows) : null), [diff, mode]);
  const hunks = useMemo(() => (!diff ? [] : pairs ? splitHunks(pairs) : unifiedHunks(diff.rows)), [diff, pairs]);

  // A new layout, ignore list or pair of runs starts the walk over.
  useEffect(() => setCurrent(null), [mode, ignoreText, pair.a, pair.b]);

  const go = (step: 1 | -1) => {
    const next = moveHunk(current, hunks.length, step);
    setCurrent(next);
    if (next === null) return;
    body.current?.querySelector(`[data-row="${hunks[next]}"]`)?.scrollIntoView({ block: "center" });
  };
  const goRef = useRef(go);
  goRef.current = go;

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.metaKey || e.ctrlKey || e.altKey || isTypingTarget(e.target)) return;
      if (e.key === "]" || e.key === "[") {
        e.preventDefault();
        goRef.current(e.key === "]" ? 1 : -1);
      }
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);

  const changeMode = (next: Mode) => {
    setMode(next);
    writeStoredText(STORAGE_KEYS.diffMode, next);
  };
  const changeIgnore = (text: string) => {
    setIgnoreText(text);
    writeStoredText(STORAGE_KEYS.diffIgnore, text);
  };

  if (!runs) return <section className="pane pane-b cmp" aria-label={T.paneLabel} />;

  const banner = missingBanner(runA !== null, runB !== null);
  const both = runA !== null && runB !== null;
  const time = both && runA.totalUs !== null && runB.totalUs !== null ? figure(runA.totalUs, runB.totalUs, formatMicros, true) : null;
  const size = both ? figure(runA.sizeBytes, runB.sizeBytes, formatBytes, false) : null;
  const hunkRow = current === null ? null : hunks[current];

  let bodyContent;
  if (both) {
    if (textA === null || textB === null) {
      const notes = [runA.bodyNote && `A: ${runA.bodyNote}`, runB.bodyNote && `B: ${runB.bodyNote}`].filter(Boolean).join(" · ");
      bodyContent = <p className="cmp-note">{notes || T.noBody}</p>;
    } else if (!diff) bodyContent = <p className="cmp-note">{T.tooLarge(limitMb, textA.length, textB.length)}</p>;
    else if (diff.added === 0 && diff.removed === 0) bodyContent = <p className="cmp-note">{T.same(ignore.length > 0)}</p>;
    else bodyContent = pairs ? <SplitRows pairs={pairs} current={hunkRow} /> : <UnifiedRows rows={diff.rows} current={hunkRow} />;
  }
  const hasDiff = diff !== null && diff.added + diff.removed > 0;

  return (
    <section className="pane pane-b cmp" aria-label={T.paneLabel}>
      <header className="cmp-head">
        <strong className="cmp-title">{T.title}</strong>
        <Side letter="A" entry={entryA} run={runA} />
        <span className="cmp-arrow">{T.arrow}</span>
        <Side letter="B" entry={entryB} run={runB} />
        <span className="cmp-spacer" />
        {time && <Figure label={T.time} {...time} />}
        {size && <Figure label={T.size} {...size} />}
        <button type="button" className="btn btn-small" onClick={() => closeCompare(tab.id)}>
          {T.close}
        </button>
      </header>
      <div className="cmp-bar">
        <div className="seg" role="radiogroup" aria-label={T.layout}>
          {(["split", "unified"] as const).map((m) => (
            <button key={m} type="button" role="radio" aria-checked={mode === m}  onClick={() => changeMode(m)}>
              {m === "split" ? T.split : T.unified}
            </button>
          ))}
        </div>
        <label className="cmp-ignore" title={T.ignoreTip}>
          <span>{T.ignore}</span>
          <input type="text" value={ignoreText} placeholder={T.ignorePlaceholder} spellCheck={false} onChange={(e) => changeIgnore(e.target.value)} />
        </label>
        {hasDiff && diff && (
          <span className="cmp-stats">
            <span className="cmp-add">+{diff.added}</span>
            <span className="cmp-del">−{diff.removed}</span>
          </span>
        )}
        {hasDiff && hunks.length > 0 && (
          <span className="cmp-nav">
            <button type="button" className="btn btn-small" title={T.prevTip} aria-label={T.prevTip} onClick={() => go(-1)}>
              {T.prev}
            </button>
            <button type="button" className="btn btn-small" title={T.nextTip} aria-label={T.nextTip} onClick={() => go(1)}>
              {T.next}
            </button>
            <span className="cmp-pos" aria-live="polite">
              {current === null ? T.changes(hunks.length) : T.position(current + 1, hunks.length)}
            </span>
          </span>
        )}
      </div>
      <div className="cmp-body" ref={body}>
        {banner && (
          <p className="cmp-banner" role="status">
            {banner}
          </p>
        )}
        {both && runA.status !== runB.status && (
          <section className="cmp-section">
            <h3 className="cmp-h">{T.status}</h3>
            <p className="cmp-status-line">
              <span className={`cmp-chip ${statusClass(runA.status)}`}>{`${runA.status} ${runA.statusText}`}</span>
              <span className="cmp-arrow">{T.arrow}</span>
              <span className={`cmp-chip ${statusClass(runB.status)}`}>{`${runB.status} ${runB.statusText}`}</span>
            </p>
          </section>
        )}
        {both && <HeadersSection runA={runA} runB={runB} ignore={ignore} />}
        {diff && <PathsSection diff={diff} />}
        {both && (
          <section className="cmp-section">
            <h3 className="cmp-h">
              {T.body} {hasDiff && diff && <span className="cmp-count">{diff.json ? T.bodyJson : T.bodyText}</span>}
            </h3>
            {bodyContent}
          </section>
        )}
      </div>
    </section>
  );
}
