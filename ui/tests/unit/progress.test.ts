import { describe, expect, it } from "vitest";
import type { EngineError, RunState } from "../../src/common/model";
import { failureView, listedPhases, phaseRows, progressPercent, timeoutSeconds } from "../../src/progress/explain";
import { ADVICE, DEFAULT_TITLE, EXPLANATIONS, PHASE_LABELS } from "../../src/progress/texts";
import { applyProgress, frameBatched } from "../../src/send/flow";

type Sending = Extract<RunState, { kind: "sending" }>;
const start = (): Sending => ({ kind: "sending", runId: "r", startedAt: 0, phases: {}, current: null });

describe("the progress list", () => {
  it.each([
    ["http://127.0.0.1:8080/x", false],
    ["  HTTP://example.com", false],
    ["localhost:3000/x", false],
    ["https://localhost/x", true],
    ["{{base}}/users", true],
    ["example.com/x", true],
  ])("%s shows TLS: %s", (url, tls) => {
    expect(listedPhases(url, {}).includes("tls")).toBe(tls);
  });

  it("brings TLS back when a tls event arrives", () => {
    const run = applyProgress(start(), { phase: "tls", done: false, durationUs: null, detail: null }, 5);
    expect(listedPhases("http://x", run.phases)).toContain("tls");
  });

  it("marks earlier phases without events skipped when only a download event came", () => {
    const run = applyProgress(start(), { phase: "download", done: false, durationUs: null, detail: null }, 100);
    const rows = phaseRows(run, "http://x", 350);
    expect(rows.map((r) => [r.label, r.state, r.value])).toEqual([
      [PHASE_LABELS.dns, "skipped", "skipped"],
      [PHASE_LABELS.connect, "skipped", "skipped"],
      [PHASE_LABELS.send, "skipped", "skipped"],
      [PHASE_LABELS.ttfb, "skipped", "skipped"],
      [PHASE_LABELS.download, "current", "250 ms…"],
    ]);
    expect(progressPercent(rows)).toBe(6);
  });

  it("keeps a phase's start time when it ends and shows its duration", () => {
    let run = applyProgress(start(), { phase: "dns", done: false, durationUs: null, detail: null }, 10);
    run = applyProgress(run, { phase: "dns", done: true, durationUs: 1200, detail: "1.2.3.4" }, 40);
    run = applyProgress(run, { phase: "connect", done: false, durationUs: null, detail: null }, 40);
    expect(run.phases.dns).toEqual({ done: true, us: 1200, detail: "1.2.3.4", at: 10 });
    expect(run.current).toBe("connect");
    const rows = phaseRows(run, "https://x", 60);
    expect(rows.map((r) => r.state)).toEqual(["done", "current", "waiting", "waiting", "waiting", "waiting"]);
    expect(rows[0].value).toBe("1 ms");
    expect(progressPercent(rows)).toBeCloseTo(100 / 6);
  });

  it.each([
    [30000, "30"],
    [5000, "5"],
    [2500, "2.5"],
    [120000, "120"],
    [10, "0.1"],
  ])("a timeout of %i ms reads %s s", (ms, text) => expect(timeoutSeconds(ms)).toBe(text));
});

const error = (code: string, extra: Partial<EngineError> = {}): EngineError => ({
  phase: "connect",
  code,
  message: "raw text",
  host: "api.local",
  port: 8443,
  remoteAddr: null,
  timing: null,
  ...extra,
});

describe("the failure face", () => {
  it("explains a refused connection, with one advice item when no environment is active", () => {
    const v = failureView(error("ECONNREFUSED", { timing: { dnsUs: 800, totalUs: 2000 } }), null, ["dev", "prod"]);
    expect(v.pill).toEqual({ text: "Connection refused", tone: "err" });
    expect(v.title).toBe("Nothing is listening on api.local:8443");
    expect(v.explanation).toBe(EXPLANATIONS.ECONNREFUSED);
    expect(v.raw).toBe("raw text");
    expect(v.time).toBe("2 ms");
    expect(v.checks).toEqual([
      { label: "DNS · api.local", ok: true, value: "<1 ms" },
      { label: "TCP connect · api.local:8443", ok: false, value: "refused" },
    ]);
    expect(v.advice).toEqual([[{ text: "Is your server running on port 8443?" }]]);
  });

  it("names the active environment and another one", () => {
    const v = failureView(error("ECONNREFUSED"), "dev", ["dev", "prod"]);
    expect(v.advice[1].map((s) => s.text).join("")).toBe("The URL comes from the dev environment. Did you mean to send to prod?");
    expect(v.advice[1].filter((s) => s.bold).map((s) => s.text)).toEqual(["dev", "prod"]);
    expect(failureView(error("ECONNREFUSED"), "dev", ["dev"]).advice[1].map((s) => s.text).join("")).toBe(
      "The URL comes from the dev environment.",
    );
  });

  it("uses the message as the explanation for a code without an entry, with no raw line", () => {
    const v = failureView(error("EWEIRD", { phase: "send", message: "socket said no" }), null, []);
    expect([v.title, v.explanation, v.raw, v.advice, v.checks]).toEqual([DEFAULT_TITLE, "socket said no", null, [], []]);
    expect(v.pill).toEqual({ text: "EWEIRD", tone: "err" });
  });

  it("shows a cancelled send in the information colour", () => {
    const v = failureView(error("ECANCELED", { phase: "download", message: "Request cancelled" }), null, []);
    expect(v.pill).toEqual({ text: "Cancelled", tone: "info" });
    expect(v.title).toBe("Request cancelled");
    expect(v.raw).toBeNull();
  });

  it.each([
    ["ENOTFOUND", "dns", [{ label: "DNS · api.local", ok: false, value: "not found" }], ADVICE.ENOTFOUND.length, "Could not find api.local"],
    ["ETIMEDOUT", "timeout", [{ label: "Waiting for response", ok: false, value: "timed out" }], 1, "The request timed out"],
    ["CERT_INVALID", "tls", [{ label: "TLS handshake", ok: false, value: "failed" }], 2, "The certificate for api.local is not trusted"],
    ["EVARS", "invalid", [], 1, "Some variables have no value"],
    ["ECONNRESET", "download", [], 0, "The server closed the connection"],
  ])("%s", (code, phase, checks, adviceCount, title) => {
    const v = failureView(error(code, { phase }), null, []);
    expect(v.title).toBe(title);
    expect(v.checks).toEqual(checks);
    expect(v.advice.length).toBe(adviceCount);
  });

  it("lists the phases that happened with their times", () => {
    const v = failureView(
      error("ETLS", { phase: "tls", remoteAddr: "10.0.0.1:443", timing: { dnsUs: 2000, connectUs: 3000, tlsUs: null, totalUs: 9000 } }),
      null,
      [],
    );
    expect(v.checks.map((c) => [c.label, c.ok, c.value])).toEqual([
      ["DNS · api.local", true, "2 ms"],
      ["TCP connect · 10.0.0.1:443", true, "3 ms"],
      ["TLS handshake", false, "failed"],
    ]);
  });
});

describe("progress reports between frames", () => {
  it("are applied together, in order, once per frame", () => {
    const frames: (() => void)[] = [];
    const applied: number[][] = [];
    const report = frameBatched<number>((items) => applied.push(items), (flush) => frames.push(flush));
    report(1);
    report(2);
    report(3);
    expect(frames).toHaveLength(1);
    expect(applied).toEqual([]);
    frames[0]();
    expect(applied).toEqual([[1, 2, 3]]);
    report(4);
    expect(frames).toHaveLength(2);
    frames[1]();
    expect(applied).toEqual([[1, 2, 3], [4]]);
  });
});
