// The response pane's faces before there is a response: nothing sent yet, a send in progress, a failure.
import { useEffect, useState } from "react";
import { modifierLabel } from "../common/platform";
import type { RunState } from "../common/model";
import { actions } from "../spine/actions";
import { formatBytes, formatMicros, formatMillis, statusClass } from "../spine/format";
import { tabActions } from "../tabs/actions";
import { useStore, type Tab } from "../spine/store";
import { failureView, phaseRows, progressPercent, timeoutSeconds } from "./explain";
import { ScriptReport } from "./ScriptReport";
import { FAILURE_TEXTS, PROGRESS_TEXTS } from "./texts";
import "./progress.css";

const MOD = modifierLabel(typeof navigator === "undefined" ? "" : navigator.platform);
const TICK_MS = 50;

export function IdleFace() {
  return (
    <div className="face face-idle">
      <div className="res-status">
        <span className="dim-text">{PROGRESS_TEXTS.noResponse}</span>
      </div>
      <div className="face-body idle-body">
        <h2>{PROGRESS_TEXTS.idleTitle}</h2>
        <p className="dim-text">{PROGRESS_TEXTS.idleBody}</p>
        <dl className="idle-keys">
          {PROGRESS_TEXTS.shortcuts.map((s) => (
            <div key={s.label}>
              <dt>{s.label}</dt>
              <dd>
                <kbd>
                  {MOD} {s.key}
                </kbd>
              </dd>
            </div>
          ))}
        </dl>
      </div>
    </div>
  );
}

function useTick(ms: number): number {
  const [now, setNow] = useState(() => performance.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(performance.now()), ms);
    return () => clearInterval(timer);
  }, [ms]);
  return now;
}

export function ProgressFace({ tab, run }: { tab: Tab; run: Extract<RunState, { kind: "sending" }> }) {
  const now = useTick(TICK_MS);
  const timeoutMs = useStore((s) => s.settings.timeoutMs);
  const rows = phaseRows(run, tab.spec.url, now);
  const width = progressPercent(rows);
  return (
    <div className="face face-progress" aria-busy="true">
      <div className="res-status">
        <span className="pill pill-info">{run.dep ? PROGRESS_TEXTS.runningFirst(run.dep) : PROGRESS_TEXTS.sending}</span>
        <span className="res-stat">
          <span className="dim-text">{PROGRESS_TEXTS.elapsed}</span> {formatMillis(Math.max(0, now - run.startedAt))}
        </span>
      </div>
      <div className="face-body progress-body">
        <div className="progress-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(width)}>
          <span style={{ width: `${width}%` }} />
        </div>
        <ul className="phase-list" aria-label={PROGRESS_TEXTS.phases}>
          {rows.map((r) => (
            <li key={r.phase} className={`phase phase-${r.state}`}>
              <span className="phase-mark" aria-hidden="true">
                {r.state === "done" || r.state === "skipped" ? "✓" : r.state === "current" ? <span className="spinner" /> : "·"}
              </span>
              <span className="phase-label">{r.label}</span>
              <span className="phase-value">{r.value}</span>
            </li>
          ))}
        </ul>
        <div className="progress-foot">
          <button type="button" className="btn" onClick={() => actions.cancel?.(tab.id)}>
            {PROGRESS_TEXTS.cancel} <kbd>{PROGRESS_TEXTS.esc}</kbd>
          </button>
          <span className="dim-text">{PROGRESS_TEXTS.timesOut(timeoutSeconds(timeoutMs))}</span>
        </div>
      </div>
    </div>
  );
}

export function FailureFace({ tab, run }: { tab: Tab; run: Extract<RunState, { kind: "error" }> }) {
  const envName = useStore((s) => s.envName);
  const envNames = useStore((s) => s.workspace?.environments?.names ?? null);
  const view = failureView(run.error, envName, envNames ?? []);
  return (
    <div className="face face-failure">
      <div className="res-status">
        <span className={`pill pill-${view.pill.tone}`}>{view.pill.text}</span>
        {view.time && (
          <span className="res-stat">
            <span className="dim-text">{FAILURE_TEXTS.time}</span> {view.time}
          </span>
        )}
        <span className="res-stat">
          <span className="dim-text">{FAILURE_TEXTS.code}</span> <code>{run.error.code}</code>
        </span>
      </div>
      <div className="face-body failure-body">
        <h2>{view.title}</h2>
        <p>{view.explanation}</p>
        {view.raw !== null && <pre className="failure-raw">{view.raw}</pre>}
        {view.checks.length > 0 && (
          <ul className="check-list">
            {view.checks.map((c) => (
              <li key={c.label} className={c.ok ? "check-ok" : "check-bad"}>
                <span className="check-label">{c.label}</span>
                <span className="check-mark" aria-label={c.ok ? FAILURE_TEXTS.passed : FAILURE_TEXTS.notPassed}>
                  {c.ok ? "✓" : "✗"}
                </span>
                <span className="check-value">{c.value}</span>
              </li>
            ))}
          </ul>
        )}
        {view.advice.length > 0 && (
          <section className="advice" aria-label={FAILURE_TEXTS.thingsToCheck}>
            <h3>{FAILURE_TEXTS.thingsToCheck}</h3>
            <ul>
              {view.advice.map((item, i) => (
                <li key={i}>{item.map((seg, j) => (seg.bold ? <strong key={j}>{seg.text}</strong> : <span key={j}>{seg.text}</span>))}</li>
              ))}
            </ul>
          </section>
        )}
        <div className="failure-actions">
          <button type="button" className="btn btn-primary" onClick={() => actions.send?.(tab.id)}>
            {FAILURE_TEXTS.retry}{" "}
            <kbd>
              {MOD} ↵
            </kbd>
          </button>
          <button type="button" className="btn" onClick={() => void tabActions.copyCurl(tab.id)}>
            {FAILURE_TEXTS.copyCurl}
          </button>
        </div>
        {run.script && <ScriptReport script={run.script} />}
      </div>
    </div>
  );
}

// Until the response viewer is in the build, a finished send shows its status line only.
function DoneLine({ run }: { run: Extract<RunState, { kind: "done" }> }) {
  const r = run.result.response;
  return (
    <div className="face face-done">
      <div className="res-status">
        <span className={`pill ${statusClass(r.status)}`}>
          {r.status} {r.statusText}
        </span>
        <span className="res-stat">{formatMicros(r.timing?.totalUs ?? null)}</span>
        <span className="res-stat">{formatBytes(r.sizeBytes)}</span>
      </div>
      {run.script.pre || run.script.post ? (
        <div className="face-body">
          <ScriptReport script={run.script} />
        </div>
      ) : null}
    </div>
  );
}

// The face for the tab's run.
export function RunFace({ tab }: { tab: Tab }) {
  const run = tab.run;
  if (run.kind === "sending") return <ProgressFace tab={tab} run={run} />;
  if (run.kind === "error") return <FailureFace tab={tab} run={run} />;
  if (run.kind === "done") return <DoneLine run={run} />;
  return <IdleFace />;
}
