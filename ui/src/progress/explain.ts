// What the progress and failure faces show, worked out from the run state alone so it can be tested
// without a window.
import type { EngineError, PhaseName, RunState } from "../common/model";
import { formatMicros, formatMillis } from "../spine/format";
import { ADVICE, DEFAULT_TITLE, EXPLANATIONS, FAILURE_TEXTS, PHASE_LABELS, PROGRESS_TEXTS, TITLES } from "./texts";

type Sending = Extract<RunState, { kind: "sending" }>;

export const PHASE_ORDER: readonly PhaseName[] = ["dns", "connect", "tls", "send", "ttfb", "download"];

// Plain http (or a bare local address) has no handshake to wait for; an https URL, or one that starts
// with a template, may have one. A tls event brings the row back whatever the URL says.
export function showsTls(url: string, phases: Sending["phases"]): boolean {
  if (phases.tls) return true;
  const u = url.trimStart().toLowerCase();
  if (u.startsWith("http:")) return false;
  if (!u.startsWith("https:") && !u.startsWith("http:") && u.includes("localhost")) return false;
  return true;
}

export function listedPhases(url: string, phases: Sending["phases"]): PhaseName[] {
  return PHASE_ORDER.filter((p) => p !== "tls" || showsTls(url, phases));
}

export type RowState = "done" | "skipped" | "current" | "waiting";

export interface PhaseRow {
  phase: PhaseName;
  label: string;
  state: RowState;
  value: string;
}

export function phaseRows(run: Sending, url: string, nowMs: number): PhaseRow[] {
  const listed = listedPhases(url, run.phases);
  const lastSeen = Math.max(-1, ...PHASE_ORDER.map((p, i) => (run.phases[p] ? i : -1)));
  return listed.map((phase) => {
    const entry = run.phases[phase];
    const label = PHASE_LABELS[phase];
    if (entry?.done) return { phase, label, state: "done", value: formatMicros(entry.us) };
    if (run.current === phase && entry) return { phase, label, state: "current", value: `${formatMillis(Math.max(0, nowMs - entry.at))}…` };
    if (!entry && PHASE_ORDER.indexOf(phase) < lastSeen) return { phase, label, state: "skipped", value: PROGRESS_TEXTS.skipped };
    return { phase, label, state: "waiting", value: "" };
  });
}

export function progressPercent(rows: readonly PhaseRow[]): number {
  if (rows.length === 0) return 6;
  const done = rows.filter((r) => r.state === "done").length;
  return Math.max(6, (done / rows.length) * 100);
}

// The footer follows the timeout the send really uses (the setting, at least 100 ms).
export function timeoutSeconds(timeoutMs: number): string {
  const ms = Math.max(100, Number.isFinite(timeoutMs) ? timeoutMs : 30000);
  return String(Number((ms / 1000).toFixed(1)));
}

export type Segment = { text: string; bold?: boolean };

export interface CheckRow {
  label: string;
  ok: boolean;
  value: string;
}

export interface FailureView {
  pill: { text: string; tone: "info" | "err" };
  time: string | null;
  title: string;
  explanation: string;
  raw: string | null;
  checks: CheckRow[];
  advice: Segment[][];
}

function text(value: unknown): string {
  return value === null || value === undefined ? "" : String(value);
}

export function failureView(error: EngineError, envName: string | null, envNames: readonly string[]): FailureView {
  const host = text(error.host);
  const port = text(error.port);
  const title = (TITLES[error.code] ?? (() => DEFAULT_TITLE))(host, port);
  const explanation = EXPLANATIONS[error.code] ?? error.message;
  const raw = error.message !== title && error.message !== explanation && error.message !== "" ? error.message : null;
  const pill =
    error.code === "ECANCELED"
      ? { text: FAILURE_TEXTS.cancelledPill, tone: "info" as const }
      : { text: error.code === "ECONNREFUSED" ? FAILURE_TEXTS.refusedPill : error.code, tone: "err" as const };
  const total = error.timing?.totalUs ?? 0;

  const t = error.timing ?? {};
  const checks: CheckRow[] = [];
  if (t.dnsUs !== null && t.dnsUs !== undefined) checks.push({ label: FAILURE_TEXTS.dns(host), ok: true, value: formatMicros(t.dnsUs) });
  else if (error.phase === "dns") checks.push({ label: FAILURE_TEXTS.dns(host), ok: false, value: FAILURE_TEXTS.notFound });
  if (t.connectUs !== null && t.connectUs !== undefined)
    checks.push({ label: FAILURE_TEXTS.connect(text(error.remoteAddr)), ok: true, value: formatMicros(t.connectUs) });
  else if (error.phase === "connect")
    checks.push({
      label: FAILURE_TEXTS.connect(error.remoteAddr ?? `${host}:${port}`),
      ok: false,
      value: error.code === "ECONNREFUSED" ? FAILURE_TEXTS.refused : FAILURE_TEXTS.failed,
    });
  if (t.tlsUs !== null && t.tlsUs !== undefined) checks.push({ label: FAILURE_TEXTS.tls, ok: true, value: formatMicros(t.tlsUs) });
  else if (error.phase === "tls") checks.push({ label: FAILURE_TEXTS.tls, ok: false, value: FAILURE_TEXTS.failed });
  if (error.phase === "timeout") checks.push({ label: FAILURE_TEXTS.waiting, ok: false, value: FAILURE_TEXTS.timedOut });

  const advice: Segment[][] = [];
  if (error.code === "ECONNREFUSED") {
    advice.push([{ text: ADVICE.portRunning(port) }]);
    if (envName !== null) {
      const item: Segment[] = [{ text: ADVICE.envSource[0] }, { text: envName, bold: true }, { text: ADVICE.envSource[1] }];
      const other = envNames.find((n) => n !== envName);
      if (other !== undefined) item.push({ text: ADVICE.envOther[0] }, { text: other, bold: true }, { text: ADVICE.envOther[1] });
      advice.push(item);
    }
  } else if (error.code in ADVICE && Array.isArray(ADVICE[error.code as keyof typeof ADVICE])) {
    for (const line of ADVICE[error.code as keyof typeof ADVICE] as readonly string[]) advice.push([{ text: line }]);
  }
  return { pill, time: total > 0 ? formatMicros(total) : null, title, explanation, raw, checks, advice };
}
