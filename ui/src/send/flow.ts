// The send flow: what happens between Send and the answer on screen. The run state of the tab, the
// referenced requests sent first, the pipeline (merge, pre-request script, `send_request`, response
// script), the history entry and the stored response.
import { commandBridge, inDesktop, timingMark } from "../spine/bridge";
import { actions, registerActions } from "../spine/actions";
import { isBlank, newId } from "../spine/format";
import { toast } from "../spine/notify";
import { runStore, storedRunOf } from "../spine/runs";
import { writeStored, STORAGE_KEYS } from "../spine/storage";
import { announce, currentVars, envVars, getState, setState, subscribe, type Tab } from "../spine/store";
import { sendOptions } from "../settings/settings";
import { findReferences, referencedRequests, requestPaths, snapshotOf } from "../templates/references";
import { loadSandbox } from "../sandbox/load";
import type { ScriptResult } from "../sandbox/types";
import type {
  EngineError,
  HistoryEntry,
  PhaseTiming,
  RequestSpec,
  RunSnapshot,
  RunState,
  ScriptPair,
  SendAnswer,
  StoredRun,
  TreeNode,
  Variables,
} from "../common/model";
import { interfaceError, normalizeError } from "./errors";
import { prependEntry, sameRequest } from "./history";
import { setLatestRunLookup } from "../fields/hints";
import { baseDirOf, effective, mergeVariables } from "./merge";
import { SEND_TEXTS } from "./texts";

type Sending = Extract<RunState, { kind: "sending" }>;

function deepCopy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

function now(): number {
  return typeof performance !== "undefined" ? performance.now() : Date.now();
}

// ---- Cancelling: a send may be sending a referenced request first under its own id, so Cancel stops
// whatever native send currently belongs to the run.

const nativeIds = new Map<string, Set<string>>();

function trackNative(runId: string, id: string): () => void {
  let ids = nativeIds.get(runId);
  if (!ids) nativeIds.set(runId, (ids = new Set()));
  ids.add(id);
  return () => {
    ids.delete(id);
    if (ids.size === 0 && nativeIds.get(runId) === ids) nativeIds.delete(runId);
  };
}

const cancelledRuns = new Set<string>();
// The run of each tab that is sending, whether or not its sending state has been drawn yet.
const tabRuns = new Map<string, string>();

// ---- Tab run updates, guarded against runs that were superseded or tabs that closed.

function updateSending(tabId: string, runId: string, change: (run: Sending) => Sending): void {
  setState((s) => {
    let changed = false;
    const tabs = s.tabs.map((t) => {
      if (t.id !== tabId || t.run.kind !== "sending" || t.run.runId !== runId) return t;
      changed = true;
      return { ...t, run: change(t.run) };
    });
    return changed ? { tabs } : {};
  });
}

// `drawn`: whether the tab shows the run's sending state; a run that ends before its first frame never does.
function finishRun(tabId: string, runId: string, outcome: RunState, drawn = true): void {
  setState((s) => {
    let changed = false;
    const tabs = s.tabs.map((t) => {
      const ours = drawn ? t.run.kind === "sending" && t.run.runId === runId : t.run.kind !== "sending";
      if (t.id !== tabId || !ours) return t;
      changed = true;
      return { ...t, run: outcome, compare: null };
    });
    return changed ? { tabs } : {};
  });
}

export function applyProgress(run: Sending, event: PhaseTiming, at: number): Sending {
  const before = run.phases[event.phase];
  const entry = { done: event.done, us: event.durationUs, detail: event.detail, at: event.done && before ? before.at : at };
  return { ...run, phases: { ...run.phases, [event.phase]: entry }, current: event.done ? run.current : event.phase };
}

// A send reports its phases in bursts (a loopback send all of them within a millisecond), and its
// answer waits until every report has reached the page. Drawn one by one, each report cost a render
// and a paint of both panes while the answer waited behind them; taken together they are drawn once,
// in the next frame, each still with the time it arrived.
export function frameBatched<T>(apply: (items: T[]) => void, schedule: (flush: () => void) => void = nextFrame): (item: T) => void {
  let pending: T[] | null = null;
  return (item) => {
    if (pending) {
      pending.push(item);
      return;
    }
    pending = [item];
    schedule(() => {
      const items = pending ?? [];
      pending = null;
      apply(items);
    });
  };
}

function nextFrame(flush: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => flush());
  else setTimeout(flush, 0);
}

// The sending state of a run is drawn one whole frame later rather than at once. The folder merge and
// then `send_request` go out first with no render or paint for their answers to wait behind (the page
// takes a message only between frames, and this one was 20 ms of drawing in software), and an answer
// back within that frame, as a loopback send's is after a few milliseconds, is drawn in its place:
// drawn at once, its sending state was drawn, painted and replaced within two frames for nothing, and
// in the next frame it still met a 1 KiB answer one time in four. A longer send shows it at most two
// frames after the key. Until it is drawn, changes to it are kept here.
export function deferredSending(
  initial: Sending,
  draw: (run: Sending) => void,
  update: (change: (run: Sending) => Sending) => void,
  schedule: (flush: () => void) => void = (flush) => nextFrame(() => nextFrame(flush)),
) {
  let pending: Sending | null = initial;
  let ended = false;
  schedule(() => {
    if (ended || !pending) return;
    const run = pending;
    pending = null;
    draw(run);
  });
  return {
    change(change: (run: Sending) => Sending): void {
      if (pending) pending = change(pending);
      else if (!ended) update(change);
    },
    /** Ends the run; answers whether its sending state was drawn. */
    end(): boolean {
      ended = true;
      return pending === null;
    },
  };
}

// ---- History and stored runs.

export async function addHistory(entry: HistoryEntry): Promise<void> {
  const s = getState();
  const { list, dropped } = prependEntry(s.history, entry, s.settings.historyLimit);
  const root = s.workspace?.root;
  if (root) writeStored(STORAGE_KEYS.history(root), list);
  setState({ history: list });
  const gone = dropped.filter((e) => e.stored).map((e) => e.id);
  if (gone.length > 0) await runStore.deleteRuns(gone);
}

function makeStoredRun(id: string, path: string | null, at: number, answer: SendAnswer): StoredRun | null {
  const root = getState().workspace?.root;
  if (!root) return null;
  return storedRunOf({ id, root, path, at, request: answer.resolved }, answer.response);
}

// The memory map has the run at once; the database write is awaited only where a caller needs it on
// disk before going on (a referenced request), so the answer is not held back by IndexedDB.
async function recordSuccess(
  spec: RequestSpec,
  path: string | null,
  env: string | null,
  answer: SendAnswer,
  waitForStore = false,
): Promise<{ id: string; at: number }> {
  const id = newId();
  const at = Date.now();
  const stored = makeStoredRun(id, path, at, answer);
  // The run is put before the entry appears so that a reader of the history finds it.
  const putting = stored ? runStore.putRun(stored) : Promise.resolve();
  const adding = addHistory({
    id,
    at,
    spec,
    path,
    env,
    status: answer.response.status,
    error: null,
    totalUs: answer.response.timing?.totalUs ?? null,
    stored: true,
  });
  if (waitForStore) await Promise.all([adding, putting]);
  return { id, at };
}

async function recordFailure(spec: RequestSpec, path: string | null, env: string | null, error: EngineError): Promise<void> {
  void addHistory({
    id: newId(),
    at: Date.now(),
    spec,
    path,
    env,
    status: null,
    error: error.code,
    totalUs: error.timing?.totalUs ?? 0,
    stored: false,
  });
}

export function latestRunId(path: string): string | null {
  for (const e of getState().history) if (e.path === path && e.status !== null && e.stored) return e.id;
  return null;
}

// The field hints show a reference's value from the newest stored run already in memory.
setLatestRunLookup((path) => {
  const id = latestRunId(path);
  const run = id ? runStore.cachedRun(id) : null;
  if (!run) return null;
  const request = { headers: run.request.headers ?? [], body: run.request.body ?? null, url: run.request.url };
  return { status: run.status, at: run.at, headers: run.headers, body: run.bodyText, request };
});

export async function latestRun(path: string): Promise<StoredRun | null> {
  for (const e of getState().history) {
    if (e.path !== path || e.status === null || !e.stored) continue;
    const run = await runStore.getRun(e.id);
    if (run) return run;
  }
  return null;
}

export async function warmLatestRuns(): Promise<void> {
  const seen = new Set<string | null>();
  const ids: string[] = [];
  for (const e of getState().history) {
    if (seen.has(e.path) || e.status === null || !e.stored) continue;
    seen.add(e.path);
    ids.push(e.id);
  }
  await runStore.warmRuns(ids);
}

export function sameRequestRuns(historyId: string): HistoryEntry[] {
  return sameRequest(getState().history, historyId);
}

export function currentRunId(tabId: string): string | null {
  const tab = getState().tabs.find((t) => t.id === tabId);
  return tab && tab.run.kind === "done" ? tab.run.histId : null;
}

function treeNames(tree: readonly TreeNode[], into = new Map<string, string>()): Map<string, string> {
  for (const node of tree) {
    if (node.isDir) treeNames(node.children, into);
    else into.set(node.path, node.refName || node.name);
  }
  return into;
}

// The `runs` map for a request from what is stored, sending nothing.
export async function storedRunsFor(spec: RequestSpec): Promise<Record<string, RunSnapshot>> {
  const tree = getState().workspace?.tree;
  const runs: Record<string, RunSnapshot> = {};
  if (!tree) return runs;
  const paths = requestPaths(tree);
  for (const name of referencedRequests(spec)) {
    const path = paths.get(name);
    const run = path ? await latestRun(path) : null;
    if (run) runs[name] = snapshotOf(run);
  }
  return runs;
}

// ---- The pipeline.

export interface ScriptHolder {
  pre?: ScriptResult;
  post?: ScriptResult;
}

function scriptFailure(kind: "pre" | "post", message: string): ScriptResult {
  return { kind, tests: [], logs: [], globals: { ...getState().runtime }, requestVars: {}, error: { message }, ms: 0 };
}

async function runUserScript(kind: "pre" | "post", text: string, path: string | null, context: import("../sandbox/types").ScriptContext): Promise<ScriptResult> {
  const sandbox = await loadSandbox();
  const root = getState().workspace?.root ?? null;
  const code = await sandbox.scriptCode(text, path, { inDesktop: inDesktop(), root, readTextFile: commandBridge.readTextFile });
  if ("error" in code) return scriptFailure(kind, code.error);
  return sandbox.runScript(kind, code.code, context);
}

type Merged = { spec: RequestSpec; vars: Variables };

// A request file gets its folders' settings from the native side (or the demo's own folder chain); a
// scratch request has no folders, but still gets its assertions and its auth rules merged here.
function startMerge(spec: RequestSpec, path: string | null): Promise<Merged> {
  const root = getState().workspace?.root ?? null;
  const merging: Promise<Merged> = root && path ? commandBridge.effective(root, path, spec) : new Promise((resolve) => resolve(effective(spec, [])));
  // Awaited by the pipeline, which reports its failure; until then it is not an unhandled one.
  merging.catch(() => {});
  return merging;
}

export async function sendPipeline(
  runId: string,
  spec: RequestSpec,
  path: string | null,
  onProgress: (event: PhaseTiming) => void,
  runs: Record<string, RunSnapshot>,
  holder: ScriptHolder,
  extraVars: Variables = {},
  merging: Promise<Merged> | null = null,
): Promise<{ result: SendAnswer; script: ScriptPair }> {
  const root = getState().workspace?.root ?? null;
  const merged = await (merging ?? startMerge(spec, path));
  const request = merged.spec;
  let vars = mergeVariables(currentVars(getState()), merged.vars, extraVars);

  if (!isBlank(request.preScript)) {
    const s = getState();
    const pre = await runUserScript("pre", request.preScript as string, path, {
      vars,
      env: { ...envVars(s) },
      globals: { ...s.runtime },
      request: (await loadSandbox()).scriptRequest(request),
    });
    holder.pre = pre;
    setState({ runtime: pre.globals });
    if (pre.error) throw interfaceError("ESCRIPT", SEND_TEXTS.preFailed(pre.error.message, pre.error.line));
    vars = { ...mergeVariables(currentVars(getState()), merged.vars, extraVars), ...pre.requestVars };
  }

  const untrack = trackNative(runId, runId);
  let result: SendAnswer;
  try {
    if (cancelledRuns.has(runId)) throw { phase: "invalid", code: "ECANCELED", message: SEND_TEXTS.cancelled, host: null, port: null, remoteAddr: null, timing: null };
    result = await commandBridge.send(runId, request, vars, sendOptions(getState().settings), onProgress, runs, baseDirOf(root, path));
  } finally {
    untrack();
  }

  if (!isBlank(request.postScript)) {
    const s = getState();
    const post = await runUserScript("post", request.postScript as string, path, {
      vars,
      env: { ...envVars(s) },
      globals: { ...s.runtime },
      request: (await loadSandbox()).scriptRequest(request, result.resolved),
      response: { ...result.response },
    });
    holder.post = post;
    setState({ runtime: post.globals });
  }
  return { result, script: { ...holder } };
}

// ---- Referenced requests.

function scriptsOf(holder: ScriptHolder): ScriptPair | undefined {
  return holder.pre || holder.post ? { ...holder } : undefined;
}

function tokenFor(spec: RequestSpec, name: string): string {
  return findReferences(spec).find((f) => f.ref.request === name)?.token ?? name;
}

export async function resolveReferences(
  spec: RequestSpec,
  path: string | null,
  chain: readonly string[],
  onDependency: (name: string | null, nativeId?: string) => void,
): Promise<Record<string, RunSnapshot>> {
  const names = referencedRequests(spec);
  const runs: Record<string, RunSnapshot> = {};
  if (names.length === 0) return runs;
  const workspace = getState().workspace;
  if (!workspace) throw interfaceError("EREF", SEND_TEXTS.openFolderForRefs(tokenFor(spec, names[0])));
  const paths = requestPaths(workspace.tree);
  const labels = treeNames(workspace.tree);
  const here = path ? [...chain, path] : [...chain];
  for (const name of names) {
    const token = tokenFor(spec, name);
    const found = paths.get(name);
    if (found === undefined) throw interfaceError("EREF", SEND_TEXTS.noSuchRequest(token, name));
    if (here.includes(found)) throw interfaceError("EREF", SEND_TEXTS.loop([...here, found].map((p) => labels.get(p) || p)));
    const mode = getState().settings.runDeps;
    const force = mode === "always" || (spec.forceRefs ?? []).includes(name);
    let stored = force ? null : await latestRun(found);
    if (!stored) {
      if (!force && mode === "never") throw interfaceError("EREF", SEND_TEXTS.noStoredRun(token, name));
      stored = await sendDependency(name, found, here, onDependency);
    }
    runs[name] = snapshotOf(stored);
  }
  return runs;
}

async function sendDependency(
  name: string,
  path: string,
  chain: readonly string[],
  onDependency: (name: string | null, nativeId?: string) => void,
): Promise<StoredRun> {
  const s = getState();
  const root = s.workspace?.root as string;
  const open = s.tabs.find((t) => t.path === path);
  const spec = open ? deepCopy(open.spec) : await commandBridge.readRequest(root, path);
  const runs = await resolveReferences(spec, path, chain, onDependency);
  const id = newId();
  onDependency(name, id);
  const env = getState().envName;
  const holder: ScriptHolder = {};
  try {
    const { result, script } = await sendPipeline(id, spec, path, () => {}, runs, holder);
    const { id: histId, at } = await recordSuccess(spec, path, env, result, true);
    const stored = (await runStore.getRun(histId)) ?? (makeStoredRun(histId, path, at, result) as StoredRun);
    setState((st) => ({
      tabs: st.tabs.map((t) =>
        t.path === path && t.run.kind !== "sending" ? { ...t, run: { kind: "done", result, at, histId, script }, compare: null } : t,
      ),
    }));
    return stored;
  } catch (thrown) {
    const error = normalizeError(thrown);
    if (error.code !== "EREF" && error.code !== "ECANCELED") await recordFailure(spec, path, env, error);
    if (error.code === "EREF" || error.code === "ECANCELED") throw error;
    throw interfaceError("EREF", SEND_TEXTS.depFailed(name, error.message || error.code));
  }
}

// ---- Send and Cancel.

function failedTests(script: ScriptPair): number {
  return [...(script.pre?.tests ?? []), ...(script.post?.tests ?? [])].filter((t) => !t.passed).length;
}

export async function send(tabId: string): Promise<void> {
  const tab = getState().tabs.find((t) => t.id === tabId);
  if (!tab || tab.run.kind === "sending" || tabRuns.has(tabId)) return;
  const method = (tab.spec.method || "GET").toUpperCase();
  if (method === "GRPC" || method === "SSE" || method === "WEBSOCKET") return;
  if (isBlank(tab.spec.url)) {
    toast(SEND_TEXTS.enterUrl, "err");
    return;
  }
  const spec = deepCopy(tab.spec) as RequestSpec;
  const path = tab.path;
  const env = getState().envName;
  const merging = startMerge(spec, path);
  const runId = newId();
  tabRuns.set(tabId, runId);
  const sending = deferredSending(
    { kind: "sending", runId, startedAt: now(), phases: {}, current: null },
    (run) => {
      announce(SEND_TEXTS.sending(method, spec.name ? spec.name : spec.url));
      setState((s) => ({ tabs: s.tabs.map((t) => (t.id === tabId ? { ...t, run } : t)) }));
    },
    (change) => updateSending(tabId, runId, change),
  );

  const holder: ScriptHolder = {};
  let outcome: RunState;
  try {
    let untrackDep: (() => void) | null = null;
    const runs = await resolveReferences(spec, path, [], (name, nativeId) => {
      untrackDep?.();
      untrackDep = nativeId ? trackNative(runId, nativeId) : null;
      if (cancelledRuns.has(runId)) throw { phase: "invalid", code: "ECANCELED", message: SEND_TEXTS.cancelled, host: null, port: null, remoteAddr: null, timing: null };
      sending.change((r) => (name ? { ...r, dep: name } : r));
    }).finally(() => (untrackDep as (() => void) | null)?.());
    sending.change(() => ({ kind: "sending", runId, startedAt: now(), phases: {}, current: null }));
    const report = frameBatched<[PhaseTiming, number]>((events) =>
      sending.change((r) => events.reduce((run, [event, at]) => applyProgress(run, event, at), r)),
    );
    const onProgress = (event: PhaseTiming) => report([event, now()]);
    const { result, script } = await sendPipeline(runId, spec, path, onProgress, runs, holder, {}, merging);
    const { id: histId, at } = await recordSuccess(spec, path, env, result);
    outcome = { kind: "done", result, at, histId, script };
    if (script.post?.error) toast(SEND_TEXTS.postFailed(script.post.error.message, script.post.error.line), "err");
    else if (failedTests(script) > 0) toast(SEND_TEXTS.testsFailed(failedTests(script)), "err");
    const r = result.response;
    announce(SEND_TEXTS.done(r.status, r.statusText, Math.round((r.timing?.totalUs ?? 0) / 1000)));
  } catch (thrown) {
    const error = normalizeError(thrown);
    if (error.code !== "ECANCELED") await recordFailure(spec, path, env, error);
    const script = scriptsOf(holder);
    outcome = { kind: "error", error, at: Date.now(), spec, ...(script ? { script } : {}) };
    if (error.code === "ECANCELED") announce(SEND_TEXTS.cancelled);
    else announce(SEND_TEXTS.failed(error.message || error.code), true);
  } finally {
    cancelledRuns.delete(runId);
    tabRuns.delete(tabId);
  }
  finishRun(tabId, runId, outcome, sending.end());
  timingMark("halvero:run-done");
}

export async function cancel(tabId: string): Promise<void> {
  const tab = getState().tabs.find((t) => t.id === tabId);
  if (!tab) return;
  const method = (tab.spec.method || "").toUpperCase();
  if (method === "GRPC") {
    actions.grpcCancel?.(tabId);
    return;
  }
  const runId = tabRuns.get(tabId);
  if (runId === undefined) return;
  cancelledRuns.add(runId);
  const ids = [...(nativeIds.get(runId) ?? [])];
  await Promise.all(ids.map((id) => commandBridge.cancel(id).catch(() => false)));
}

// ---- gRPC calls and the runner reuse the same records.

export async function recordGrpcRun(tabId: string, spec: RequestSpec, resolved: RequestSpec, response: SendAnswer["response"], script: ScriptPair): Promise<void> {
  const tab = getState().tabs.find((t) => t.id === tabId);
  const path = tab?.path ?? null;
  const result: SendAnswer = { response, resolved };
  const { id: histId, at } = await recordSuccess(spec, path, getState().envName, result);
  setState((s) => ({ tabs: s.tabs.map((t) => (t.id === tabId ? { ...t, run: { kind: "done", result, at, histId, script } } : t)) }));
}

export type RunnerOutcome =
  | { spec: RequestSpec; result: SendAnswer; script: ScriptPair; ms: number }
  | { spec: RequestSpec; error: EngineError; script?: ScriptPair; ms: number };

export async function runForRunner(path: string, extraVars: Variables = {}): Promise<RunnerOutcome> {
  const root = getState().workspace?.root;
  if (!root) throw new Error(SEND_TEXTS.openFolderFirst);
  const spec = await commandBridge.readRequest(root, path);
  const started = now();
  const holder: ScriptHolder = {};
  try {
    const runs = await resolveReferences(spec, path, [], () => {});
    const { result, script } = await sendPipeline(newId(), spec, path, () => {}, runs, holder, extraVars);
    return { spec, result, script, ms: now() - started };
  } catch (thrown) {
    const script = scriptsOf(holder);
    return { spec, error: normalizeError(thrown), ...(script ? { script } : {}), ms: now() - started };
  }
}

registerActions({
  send: (id) => void send(id),
  cancel: (id) => void cancel(id),
});

// Stored runs of the newest sends are wanted as soon as a folder opens (references, comparisons).
let warmedRoot: string | null = null;
subscribe(() => {
  const root = getState().workspace?.root ?? null;
  if (root === warmedRoot) return;
  warmedRoot = root;
  if (root) void warmLatestRuns();
});

export type { Tab };
