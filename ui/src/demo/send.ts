// The demo's simulated send: the same phases, timings and failures a real send reports, answered by the
// sample servers, with timers for the delays.
import type { EngineError, KeyValue, PhaseTiming, RequestSpec, ResponseData, RunSnapshot, SendAnswer, Timing, Variables } from "../common/model";
import { isEnabled } from "../common/model";
import { buildGraphqlRequest, isGraphql } from "../kinds/graphql";
import { invalidError as invalid } from "../send/errors";
import { resolveReferencesLocally } from "../templates/references";
import { fillTemplate, templateTokens } from "../templates/template";
import { bigBody, graphql, payments } from "./server";
import { DEMO_TEXTS } from "./texts";

type Phase = PhaseTiming["phase"];

export const PHASE_MS: Record<Phase, number> = { dns: 4, connect: 18, tls: 31, send: 0.6, ttfb: 48, download: 14 };
const TTFB_OTHER_MS = 74;
const SAMPLE_ADDRESS = "203.0.113.42";
const USER_AGENT = "Halvero/1.0.1";

let running: string | null = null;
const cancelled = new Set<string>();
let rateLeft = 5000;

export function cancelSend(): boolean {
  if (running !== null) cancelled.add(running);
  return true;
}

export interface SendHooks {
  sleep(ms: number): Promise<void>;
  random(): number;
  now(): Date;
}

const realHooks: SendHooks = {
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  random: Math.random,
  now: () => new Date(),
};

function fillSpec(spec: RequestSpec, vars: Variables): RequestSpec {
  return {
    ...spec,
    url: fillTemplate(spec.url, vars),
    headers: (spec.headers ?? []).map((h) => ({ ...h, name: fillTemplate(h.name, vars), value: fillTemplate(h.value, vars) })),
    body: spec.body == null ? spec.body : fillTemplate(spec.body, vars),
  };
}

function missingNames(spec: RequestSpec, vars: Variables): string[] {
  const texts = [spec.url, ...(spec.headers ?? []).filter(isEnabled).flatMap((h) => [h.name, h.value]), spec.body ?? ""];
  const names: string[] = [];
  for (const text of texts)
    for (const name of templateTokens(fillTemplate(text, vars)))
      if (!name.startsWith("$") && !Object.hasOwn(vars, name) && !names.includes(name)) names.push(name);
  return names;
}

function hasFileLine(body: string | null | undefined): boolean {
  return (body ?? "").split(/\r?\n/).some((line) => /^<[ \t]*\S/.test(line) && !/^<[ \t]*\{%/.test(line));
}

export async function simulateSend(
  args: { id: string; spec: RequestSpec; variables: Variables; runs?: Record<string, RunSnapshot>; onProgress?: { onmessage: ((e: PhaseTiming) => void) | null } },
  hooks: SendHooks = realHooks,
): Promise<SendAnswer> {
  const { id } = args;
  cancelled.delete(id);
  running = id;
  try {
    return await run(args, hooks);
  } finally {
    if (running === id) running = null;
    cancelled.delete(id);
  }
}

async function run(
  args: { id: string; spec: RequestSpec; variables: Variables; runs?: Record<string, RunSnapshot>; onProgress?: { onmessage: ((e: PhaseTiming) => void) | null } },
  hooks: SendHooks,
): Promise<SendAnswer> {
  const refs = resolveReferencesLocally(args.spec, args.variables, args.runs ?? {});
  if (!refs.ok) throw invalid("EREF", refs.error);
  const vars = refs.vars;
  let spec = args.spec;
  if (isGraphql(spec)) spec = buildGraphqlRequest(fillSpec(spec, vars));
  if (hasFileLine(spec.body)) throw invalid("EFILE", DEMO_TEXTS.noFiles);
  const missing = missingNames(spec, vars);
  if (missing.length > 0) throw invalid("EVARS", DEMO_TEXTS.noValue(missing));
  const resolved = fillSpec(spec, vars);
  let url: URL;
  try {
    url = new URL(resolved.url);
  } catch {
    throw invalid("EINVAL", DEMO_TEXTS.badUrl(resolved.url));
  }
  const host = url.hostname;
  const https = url.protocol === "https:";
  const port = url.port ? Number(url.port) : https ? 443 : 80;
  const method = resolved.method.toUpperCase();
  const timing: Timing = { dnsUs: null, connectUs: null, tlsUs: null, sendUs: null, ttfbUs: null, downloadUs: null, totalUs: 0 };
  const emit = (e: PhaseTiming) => args.onProgress?.onmessage?.(e);
  const field: Record<Phase, keyof Timing> = { dns: "dnsUs", connect: "connectUs", tls: "tlsUs", send: "sendUs", ttfb: "ttfbUs", download: "downloadUs" };

  const phase = async (name: Phase, ms: number, detail: string | null) => {
    emit({ phase: name, done: false, durationUs: null, detail: null });
    const scaled = ms * (0.85 + hooks.random() * 0.3);
    await hooks.sleep(scaled);
    if (cancelled.has(args.id)) throw { ...invalid("ECANCELED", DEMO_TEXTS.cancelled), phase: "cancelled", host, port, timing: { ...timing } } as EngineError;
    const us = Math.round(scaled * 1000);
    timing[field[name]] = us as never;
    timing.totalUs += us;
    emit({ phase: name, done: true, durationUs: us, detail });
  };

  const local = host === "localhost";
  await phase("dns", local ? 1 : PHASE_MS.dns, `${host} → ${local ? "127.0.0.1" : SAMPLE_ADDRESS}`);
  if (local) {
    emit({ phase: "connect", done: false, durationUs: null, detail: null });
    await hooks.sleep(2);
    throw {
      phase: "connect",
      code: "ECONNREFUSED",
      message: DEMO_TEXTS.refused(host, port),
      host,
      port,
      remoteAddr: `127.0.0.1:${port}`,
      timing: { ...timing, totalUs: timing.totalUs + 2000 },
    } satisfies EngineError;
  }
  await phase("connect", PHASE_MS.connect, `${SAMPLE_ADDRESS}:443`);
  if (https) await phase("tls", PHASE_MS.tls, "TLS 1.3");
  await phase("send", PHASE_MS.send, null);
  await phase("ttfb", method === "GET" ? PHASE_MS.ttfb : TTFB_OTHER_MS, null);

  const headers = (resolved.headers ?? []).filter((h) => isEnabled(h) && h.name.trim() !== "");
  const answer = url.pathname.endsWith("/big")
    ? { status: 200, body: bigBody(Number(url.searchParams.get("mb") ?? 5) || 5) }
    : url.pathname.endsWith("/graphql")
      ? graphql(resolved.body ?? null, url.searchParams)
      : payments(method, url, headers, resolved.body ?? null);
  await phase("download", PHASE_MS.download, `${answer.body.length} bytes`);

  rateLeft = Math.max(0, rateLeft - 1);
  const statusText = answer.status === 201 ? "Created" : answer.status === 401 ? "Unauthorized" : "OK";
  const responseHeaders: KeyValue[] = [
    { name: "date", value: hooks.now().toUTCString() },
    { name: "content-type", value: "application/json" },
    { name: "content-length", value: String(answer.body.length) },
    { name: "x-request-id", value: `req_${Math.floor(hooks.random() * 1e12).toString(36)}` },
    { name: "idempotent-replayed", value: "false" },
    { name: "x-ratelimit-remaining", value: String(rateLeft) },
    { name: "set-cookie", value: "session=demo; Path=/; Secure; HttpOnly; SameSite=Lax" },
    { name: "server-timing", value: "db;dur=31, app;dur=38" },
  ];
  const target = `${url.pathname}${url.search}`;
  const rawRequest = [
    `${method} ${target} HTTP/2`,
    `host: ${url.host}`,
    ...headers.map((h) => `${h.name.toLowerCase()}: ${h.value}`),
    `user-agent: ${USER_AGENT}`,
    ...(resolved.body ? [`content-length: ${resolved.body.length}`] : []),
    "",
    resolved.body ?? "",
  ].join("\n");
  const response: ResponseData = {
    status: answer.status,
    statusText,
    httpVersion: "HTTP/2",
    headers: responseHeaders,
    bodyText: answer.body,
    bodyBase64: null,
    sizeBytes: answer.body.length,
    decodedBytes: answer.body.length,
    truncated: false,
    contentType: "application/json",
    timing,
    remoteAddr: `${SAMPLE_ADDRESS}:443`,
    tlsVersion: https ? "TLS 1.3" : null,
    alpn: https ? "h2" : null,
    finalUrl: resolved.url,
    redirects: [],
    rawRequest,
    rawResponseHead: [`HTTP/2 ${answer.status} ${statusText}`, ...responseHeaders.map((h) => `${h.name}: ${h.value}`)].join("\n"),
  };
  return { response, resolved };
}
