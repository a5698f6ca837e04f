// What a field's tooltip says about one template, and the snapshot of the workspace that the tooltip and
// the completion list read.

import type { Variables } from "../common/model";
import { fillTemplate, dynamicValue, isDynamicName } from "../templates/template";
import { parseReference, referenceValue, requestPaths } from "../templates/references";
import { activeTab, getState, type AppState } from "../spine/store";
import type { CompletionContext, StoredSide } from "./completion";
import { LISTED_BUILTINS } from "./completion";
import { FIELD_TEXTS } from "./texts";

const TOOLTIP_VALUE_MAX = 400;

export interface HintLine {
  text: string;
  tone?: "err" | "muted";
  strong?: string;
  after?: string;
}

export interface Hint {
  head: string;
  tag: { kind: "request"; text: string } | { kind: "env"; text: string; env: string | null } | null;
  lines: HintLine[];
}

export interface HintContext extends CompletionContext {
  /** Every environment's own values, to say where else a name is defined. */
  environments: Record<string, Variables>;
  runDeps: "missing" | "always" | "never";
}

// Where the latest stored response of a request comes from is the send flow's business; it plugs in here.
let latestRunLookup: (path: string) => StoredSide | null = () => null;

export function setLatestRunLookup(lookup: (path: string) => StoredSide | null): void {
  latestRunLookup = lookup;
}

export function fieldContext(vars: Variables, fieldText: string, s: AppState = getState()): HintContext {
  const workspace = s.workspace;
  const tab = activeTab(s);
  const envs = workspace?.environments;
  return {
    vars,
    envName: s.envName,
    privateNames: new Set(s.envName ? (envs?.secret?.[s.envName] ?? []) : []),
    shared: envs?.shared ?? {},
    requests: workspace ? requestPaths(workspace.tree) : new Map(),
    ownPath: tab?.path ?? null,
    spec: tab?.spec ?? null,
    fieldText,
    workspaceOpen: workspace !== null,
    latestRun: latestRunLookup,
    environments: envs?.vars ?? {},
    runDeps: s.settings.runDeps,
  };
}

function cut(value: string): string {
  if (value === "") return FIELD_TEXTS.empty;
  return value.length > TOOLTIP_VALUE_MAX ? value.slice(0, TOOLTIP_VALUE_MAX) + "…" : value;
}

function timeOf(at: number): string {
  return new Date(at).toLocaleTimeString();
}

export function hintFor(template: string, name: string, ctx: HintContext): Hint {
  const ref = Object.hasOwn(ctx.vars, name) ? null : parseReference(name);
  if (ref) {
    const tag = { kind: "request" as const, text: FIELD_TEXTS.requestTag(ref.request) };
    const path = ctx.requests.get(ref.request);
    if (path === undefined) return { head: template, tag, lines: [{ text: FIELD_TEXTS.noRequest(ref.request), tone: "err" }] };
    const run = ctx.latestRun(path);
    if (!run) {
      const then = ctx.runDeps === "never" ? FIELD_TEXTS.sendFirst : FIELD_TEXTS.sentFirst;
      return { head: template, tag, lines: [{ text: FIELD_TEXTS.noStored(path.replace(/\.http$/, "")) }, { text: then, tone: "muted" }] };
    }
    const snapshot = { status: run.status, headers: run.headers, body: run.body, request: { method: "GET", ...run.request } };
    const value = referenceValue(name, ref, snapshot);
    const first: HintLine = value.ok ? { text: cut(value.value) } : { text: value.error, tone: "err" };
    const from = FIELD_TEXTS.fromResponse(run.status, timeOf(run.at), null) + (ctx.runDeps === "always" ? FIELD_TEXTS.sentAgain : "");
    return { head: template, tag, lines: [first, { text: from, tone: "muted" }] };
  }
  if (name.startsWith("$")) {
    if (isDynamicName(name)) {
      return {
        head: template,
        tag: null,
        lines: [{ text: FIELD_TEXTS.builtins[name] }, { text: FIELD_TEXTS.example(dynamicValue(name) ?? ""), tone: "muted" }],
      };
    }
    return { head: template, tag: null, lines: [{ text: FIELD_TEXTS.unknownBuiltin(LISTED_BUILTINS.join(", ")), tone: "err" }] };
  }
  const tag = { kind: "env" as const, text: ctx.envName ?? FIELD_TEXTS.noEnvironment, env: ctx.envName };
  // Without an environment a shared value or a script global still has a value: show it rather than
  // claim there is none, since the field marks it as a variable.
  if (Object.hasOwn(ctx.vars, name)) {
    const raw = ctx.vars[name];
    const resolved = fillTemplate(raw, ctx.vars);
    const lines: HintLine[] = [{ text: resolved === "" ? FIELD_TEXTS.emptyString : cut(resolved) }];
    if (resolved !== raw) lines.push({ text: FIELD_TEXTS.rawLine(raw), tone: "muted" });
    if (ctx.privateNames.has(name)) lines.push({ text: FIELD_TEXTS.privateNote, tone: "muted" });
    return { head: template, tag, lines };
  }
  const lines: HintLine[] = ctx.envName
    ? [{ text: FIELD_TEXTS.notDefinedIn, strong: ctx.envName, after: FIELD_TEXTS.sentAs(template), tone: "err" }]
    : [{ text: FIELD_TEXTS.noEnvValue, tone: "err" }];
  const elsewhere = Object.entries(ctx.environments)
    .filter(([env, values]) => env !== ctx.envName && Object.hasOwn(values, name))
    .map(([env]) => env);
  if (elsewhere.length > 0) lines.push({ text: FIELD_TEXTS.definedIn(elsewhere.join(", ")), tone: "muted" });
  else if (ctx.workspaceOpen) lines.push({ text: FIELD_TEXTS.addToEnv, tone: "muted" });
  return { head: template, tag, lines };
}

/** Where the tooltip's box goes for a template whose box on screen is `rect`. */
export function placeHint(rect: { left: number; top: number; bottom: number }, view: { width: number; height: number }, height = 120) {
  const below = view.height - rect.bottom >= 120;
  const top = below ? rect.bottom + 8 : rect.top - 8 - height;
  const left = Math.min(Math.max(rect.left - 4, 8), view.width - 428);
  return { left: Math.max(8, left), top, below };
}
