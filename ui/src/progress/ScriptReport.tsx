// The scripts' tests, errors and console of one send; the failure face and the response's Tests tab share it.
import type { ScriptPair } from "../common/model";
import { REPORT_TEXTS } from "./texts";

export function ScriptReport({ script }: { script: ScriptPair }) {
  const parts = [script.pre, script.post].filter((p) => p !== undefined);
  const tests = parts.flatMap((p) => p.tests);
  const passed = tests.filter((t) => t.passed).length;
  const failedParts = parts.filter((p) => p.error);
  const times = parts.map((p) => (p.kind === "pre" ? REPORT_TEXTS.preTime(p.ms) : REPORT_TEXTS.postTime(p.ms)));
  const logs = parts.flatMap((p) => p.logs.map((l, i) => ({ ...l, tag: p.kind === "pre" ? REPORT_TEXTS.preTag : REPORT_TEXTS.postTag, key: `${p.kind}${i}` })));
  return (
    <div className="script-report">
      {failedParts.map((p) => (
        <p key={p.kind} className="report-error" role="alert">
          {p.kind === "pre" ? REPORT_TEXTS.pre : REPORT_TEXTS.post}
          {REPORT_TEXTS.scriptError}
          {p.error?.line !== undefined ? REPORT_TEXTS.atLine(p.error.line) : ""}: {p.error?.message}
        </p>
      ))}
      {tests.length > 0 ? (
        <section aria-label={REPORT_TEXTS.tests}>
          <h3 className="report-head">
            {REPORT_TEXTS.tests}{" "}
            <span className={passed === tests.length ? "report-pass" : "report-fail"}>
              {REPORT_TEXTS.passedCount(passed, tests.length)}
            </span>
          </h3>
          <ul className="report-tests">
            {tests.map((t, i) => (
              <li key={i} className={t.passed ? "test-pass" : "test-fail"}>
                <span className="mark" aria-hidden="true">
                  {t.passed ? "✓" : "✗"}
                </span>
                <span className="test-name">{t.name}</span>
                {!t.passed && (
                  <span className="test-error">
                    {t.error}
                    {t.line !== undefined ? REPORT_TEXTS.testLine(t.line) : ""}
                  </span>
                )}
              </li>
            ))}
          </ul>
        </section>
      ) : (
        failedParts.length === 0 && <p className="dim-text">{REPORT_TEXTS.noTests}</p>
      )}
      <section aria-label={REPORT_TEXTS.console}>
        <h3 className="report-head">
          {REPORT_TEXTS.console} <span className="dim-text">{times.join(" · ")}</span>
        </h3>
        {logs.length === 0 ? (
          <p className="dim-text">{REPORT_TEXTS.noLogs}</p>
        ) : (
          <ul className="report-logs">
            {logs.map((l) => (
              <li key={l.key} className={`log-${l.level}`}>
                <span className="log-tag">{l.tag}</span>
                <span>{l.text}</span>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
