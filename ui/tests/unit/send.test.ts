import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EngineError, FolderSettings, HistoryEntry, PhaseTiming, RequestSpec, ResponseData, TreeNode, Workspace } from "../../src/common/model";
import { installBrowserDemo } from "../../src/spine/bridge";
import { currentToasts, dismissToast } from "../../src/spine/notify";
import { resetRunStore, runStore } from "../../src/spine/runs";
import { getState, initialState, resetState, setState, subscribe, type NamedRequest, type Tab } from "../../src/spine/store";
import { normalizeError } from "../../src/send/errors";
import { prependEntry, sameRequest } from "../../src/send/history";
import { baseDirOf, effective } from "../../src/send/merge";
import { SEND_TEXTS } from "../../src/send/texts";
import { cancel, latestRun, send, sendPipeline } from "../../src/send/flow";
import { memoryStorage } from "./memory-storage";

// Waits for work queued on the event loop. vi.waitFor gives up after 1 s by default, which a busy machine
// can pass; this bound only stops a test that would never get there.
const eventually = <T>(check: () => T): Promise<T> => vi.waitFor(check, { timeout: 30_000 });

// A script runner standing in for the worker: each script's code is JSON naming what it does.
vi.mock("../../src/sandbox/load", () => ({
  loadSandbox: async () => ({
    scriptRequest: (spec: RequestSpec) => ({ method: spec.method, url: spec.url, body: spec.body ?? "", headers: [] }),
    scriptCode: async (text: string) => ({ code: text }),
    runScript: async (kind: "pre" | "post", code: string, context: { globals: Record<string, string> }) => {
      const plan = JSON.parse(code.split("\n;\n")[0]) as { globals?: Record<string, string>; requestVars?: Record<string, string>; tests?: boolean[]; error?: string };
      return {
        kind,
        tests: (plan.tests ?? []).map((passed, i) => ({ name: `t${i}`, passed, ...(passed ? {} : { error: "no" }) })),
        logs: [],
        globals: { ...context.globals, ...plan.globals },
        requestVars: plan.requestVars ?? {},
        error: plan.error ? { message: plan.error, line: 3 } : null,
        ms: 1,
      };
    },
  }),
}));

const TIMING = { dnsUs: 10, connectUs: 20, tlsUs: null, sendUs: 5, ttfbUs: 100, downloadUs: 7, totalUs: 4200 };

function response(body: string, status = 200): ResponseData {
  return {
    status,
    statusText: "OK",
    httpVersion: "HTTP/1.1",
    headers: [{ name: "content-type", value: "application/json" }],
    bodyText: body,
    bodyBase64: null,
    sizeBytes: body.length,
    decodedBytes: body.length,
    truncated: false,
    contentType: "application/json",
    timing: TIMING,
    remoteAddr: "127.0.0.1:80",
    tlsVersion: null,
    alpn: null,
    finalUrl: "http://x",
    redirects: [],
    rawRequest: "",
    rawResponseHead: "",
  };
}

const engineError = (code: string, extra: Partial<EngineError> = {}): EngineError => ({
  phase: "connect",
  code,
  message: `${code} happened`,
  host: "127.0.0.1",
  port: 9,
  remoteAddr: null,
  timing: { totalUs: 900 },
  ...extra,
});

interface SendCall {
  id: string;
  spec: RequestSpec;
  variables: Record<string, string>;
  runs: Record<string, unknown>;
  onProgress: { onmessage: ((e: PhaseTiming) => void) | null };
}

// The fake native side: `answer` decides what each send gets; calls are recorded.
let calls: SendCall[] = [];
let cancels: string[] = [];
let files: Record<string, RequestSpec> = {};
let folderVars: Record<string, string> = {};
let answer: (call: SendCall) => Promise<unknown> = async () => ({ response: response("{}"), resolved: { method: "GET", url: "http://x" } });

function leaf(path: string, name: string, refName: string | null = null): TreeNode {
  return { name, path, isDir: false, method: "GET", refName, children: [] };
}

function openFolder(tree: TreeNode[], envs: Record<string, Record<string, string>> = {}): void {
  const workspace: Workspace = {
    root: "/ws",
    name: "ws",
    tree,
    environments: { names: Object.keys(envs), vars: envs, shared: {} },
    envError: null,
  };
  setState({ workspace, envName: Object.keys(envs)[0] ?? null });
}

function tab(id: string, spec: RequestSpec, path: string | null = null): Tab {
  const named = { name: "", ...spec } as NamedRequest;
  return { id, path, spec: named, saved: named, reqTab: "params", resTab: "pretty", run: { kind: "idle" }, compare: null };
}

function withTabs(...tabs: Tab[]): void {
  setState({ tabs, activeId: tabs[0]?.id ?? null });
}

const runOf = (id: string) => getState().tabs.find((t) => t.id === id)!.run;

beforeEach(() => {
  vi.stubGlobal("localStorage", memoryStorage());
  resetState(initialState());
  resetRunStore();
  for (const t of currentToasts()) dismissToast(t.id);
  calls = [];
  cancels = [];
  files = {};
  folderVars = {};
  answer = async () => ({ response: response("{}"), resolved: { method: "GET", url: "http://x" } });
  installBrowserDemo(async (cmd, args) => {
    if (cmd === "send_request") {
      const call = args as unknown as SendCall;
      calls.push(call);
      return answer(call);
    }
    if (cmd === "cancel_request") {
      cancels.push(args.id as string);
      return true;
    }
    if (cmd === "read_request") return files[args.rel as string];
    if (cmd === "effective_request") return { ...effective(args.spec as RequestSpec, []), vars: folderVars };
    throw new Error(`unexpected ${cmd}`);
  });
});

describe("failures become one error shape", () => {
  it.each([
    [engineError("ECONNREFUSED"), "ECONNREFUSED", "ECONNREFUSED happened", "connect"],
    ["boom", "EAPP", "boom", "invalid"],
    [new TypeError("x is undefined"), "EAPP", "x is undefined", "invalid"],
    [{ code: "ENOTFOUND", message: "no host" }, "ENOTFOUND", "no host", "invalid"],
    [{ oops: 1 }, "EAPP", '{"oops":1}', "invalid"],
    [null, "EAPP", "null", "invalid"],
  ])("%j → %s", (thrown, code, message, phase) => {
    const e = normalizeError(thrown);
    expect([e.code, e.message, e.phase]).toEqual([code, message, phase]);
  });

  it("gives interface errors zero time and no address", () => {
    const e = normalizeError("boom");
    expect(e).toMatchObject({ host: null, port: null, remoteAddr: null });
    expect(e.timing).toEqual({ dnsUs: null, connectUs: null, tlsUs: null, sendUs: null, ttfbUs: null, downloadUs: null, totalUs: 0 });
  });
});

describe("the interface's folder merge", () => {
  const folders: FolderSettings[] = [
    { headers: [{ name: "X-Team", value: "root" }, { name: "Accept", value: "*/*" }], auth: { kind: "bearer", params: { token: "r" } }, variables: [{ name: "a", value: "1" }, { name: "b", value: "1" }] as unknown as FolderSettings["variables"], preScript: "rootPre", postScript: "rootPost", docs: null },
    { headers: [{ name: "x-team", value: "inner" }, { name: "Off", value: "1", enabled: false }], auth: { kind: "inherit", params: {} }, variables: { b: "2" }, preScript: "  ", postScript: "innerPost", docs: null },
  ];

  it("lays folders over each other and the request over the folders", () => {
    const { spec, vars } = effective({ method: "GET", url: "u", headers: [{ name: "ACCEPT", value: "json" }, { name: "Z", value: "z", enabled: false }], preScript: "reqPre", postScript: "reqPost" }, folders);
    expect(vars).toEqual({ a: "1", b: "2" });
    expect(spec.headers).toEqual([{ name: "x-team", value: "inner" }, { name: "ACCEPT", value: "json" }, { name: "Z", value: "z", enabled: false }]);
    expect(spec.auth).toEqual({ kind: "bearer", params: { token: "r" } });
    expect(spec.preScript).toBe("rootPre\n;\nreqPre");
    expect(spec.postScript).toBe("reqPost\n;\ninnerPost\n;\nrootPost");
    expect(spec.asserts).toEqual([]);
  });

  it.each([
    ["inherit with no folders", { kind: "inherit", params: {} }, [], [], null],
    ["none keeps out the folder's", { kind: "none", params: {} }, [], folders, null],
    ["no auth but an Authorization header keeps the header alone", null, [{ name: "authorization", value: "Basic x" }], folders, null],
    ["no auth inherits", null, [], folders, "bearer"],
  ])("auth: %s", (_label, auth, headers, chain, kind) => {
    const { spec } = effective({ method: "GET", url: "u", auth, headers } as RequestSpec, chain as FolderSettings[]);
    expect(spec.auth?.kind ?? null).toBe(kind);
  });

  it("puts assertions after the request's response script", () => {
    const { spec } = effective({ method: "GET", url: "u", postScript: "mine", asserts: [{ target: "res.status", op: "==", value: "200" }] }, []);
    expect(spec.postScript?.startsWith("mine\n;\nclient.test(")).toBe(true);
  });

  it.each([
    ["/ws", "a/b/r.http", "/ws/a/b"],
    ["/ws", "r.http", "/ws"],
    ["/ws", null, "/ws"],
    [null, "a/r.http", null],
  ])("base folder of %s + %s is %s", (root, path, dir) => expect(baseDirOf(root, path)).toBe(dir));
});

describe("history", () => {
  const entry = (id: string, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({ id, at: 0, spec: { method: "GET", url: "u" }, path: "a.http", env: null, status: 200, error: null, totalUs: 1, stored: true, ...extra });

  it("puts the newest first and cuts to the limit (at least one)", () => {
    const list = [entry("b"), entry("c")];
    expect(prependEntry(list, entry("a"), 2)).toEqual({ list: [entry("a"), entry("b")], dropped: [entry("c")] });
    expect(prependEntry(list, entry("a"), 0).list.map((e) => e.id)).toEqual(["a"]);
  });

  it("finds the other answered sends of the same request", () => {
    const list = [entry("a"), entry("b", { status: null }), entry("c"), entry("d", { path: null }), entry("e", { path: null }), entry("f", { path: null, spec: { method: "POST", url: "u" } })];
    expect(sameRequest(list, "a").map((e) => e.id)).toEqual(["c"]);
    expect(sameRequest(list, "d").map((e) => e.id)).toEqual(["e"]);
  });
});

describe("send", () => {
  it("shows progress, then the response; adds history and a stored run; announces", async () => {
    openFolder([leaf("a.http", "A")]);
    withTabs(tab("t", { name: "A", method: "GET", url: "http://x" }, "a.http"));
    let release!: () => void;
    answer = (call) =>
      new Promise((resolve) => {
        release = () => resolve({ response: response('{"ok":1}'), resolved: { method: "GET", url: "http://x" } });
        call.onProgress.onmessage?.({ phase: "dns", done: false, durationUs: null, detail: null });
        call.onProgress.onmessage?.({ phase: "dns", done: true, durationUs: 10, detail: "127.0.0.1" });
        call.onProgress.onmessage?.({ phase: "connect", done: false, durationUs: null, detail: null });
      });
    const sending = send("t");
    // The sending state is drawn a frame later, after the send has gone out.
    expect(runOf("t").kind).toBe("idle");
    await eventually(() => expect(runOf("t")).toMatchObject({ kind: "sending", current: "connect" }));
    expect(calls.length).toBe(1);
    expect(getState().announce.text).toBe("Sending GET A");
    const run = runOf("t");
    if (run.kind !== "sending") return;
    expect(run.phases.dns).toMatchObject({ done: true, us: 10, detail: "127.0.0.1" });
    // A second Send while sending does nothing.
    await send("t");
    expect(calls.length).toBe(1);
    release();
    await sending;
    const done = runOf("t");
    expect(done.kind).toBe("done");
    const [hist] = getState().history;
    expect(hist).toMatchObject({ path: "a.http", status: 200, error: null, totalUs: 4200, stored: true });
    expect(done.kind === "done" && done.histId).toBe(hist.id);
    expect((await latestRun("a.http"))?.bodyText).toBe('{"ok":1}');
    expect(JSON.parse(localStorage.getItem("halvero.history:/ws")!)[0].id).toBe(hist.id);
    expect(getState().announce).toMatchObject({ text: "200 OK, 4 milliseconds", urgent: false });
    expect(calls[0].id).toBe(calls[0].id.slice(0, 8));
  });

  it("asks for a URL first", async () => {
    withTabs(tab("t", { method: "GET", url: "  " }));
    await send("t");
    expect(calls.length).toBe(0);
    expect(currentToasts().map((t) => t.text)).toContain(SEND_TEXTS.enterUrl);
  });

  it("cancel ends in ECANCELED without a history entry", async () => {
    openFolder([]);
    withTabs(tab("t", { method: "GET", url: "http://slow" }));
    let reject!: (e: unknown) => void;
    answer = () => new Promise((_, r) => (reject = r));
    const sending = send("t");
    await eventually(() => expect(calls.length).toBe(1));
    await cancel("t");
    expect(cancels).toEqual([calls[0].id]);
    reject(engineError("ECANCELED", { phase: "download", message: "cancelled" }));
    await sending;
    expect(runOf("t")).toMatchObject({ kind: "error", error: { code: "ECANCELED" } });
    expect(getState().history).toEqual([]);
    expect(getState().announce.text).toBe("Request cancelled");
  });

  it("a failure adds a history entry with the code and announces urgently", async () => {
    openFolder([]);
    withTabs(tab("t", { method: "GET", url: "http://x" }));
    answer = async () => Promise.reject(engineError("ECONNREFUSED"));
    await send("t");
    expect(getState().history[0]).toMatchObject({ status: null, error: "ECONNREFUSED", totalUs: 900, stored: false });
    expect(getState().announce).toMatchObject({ text: "Request failed: ECONNREFUSED happened", urgent: true });
  });

  it("with a history limit of 1 a second send drops the first entry and its stored run", async () => {
    openFolder([]);
    setState((s) => ({ settings: { ...s.settings, historyLimit: 1 } }));
    withTabs(tab("t", { method: "GET", url: "http://x" }, "a.http"));
    await send("t");
    const first = getState().history[0].id;
    expect(runStore.cachedRun(first)).not.toBeNull();
    await send("t");
    expect(getState().history.map((e) => e.id)).not.toContain(first);
    expect(getState().history.length).toBe(1);
    expect(runStore.cachedRun(first)).toBeNull();
  });

  it("a result for a closed tab changes nothing", async () => {
    withTabs(tab("t", { method: "GET", url: "http://x" }), tab("u", { method: "GET", url: "http://y" }));
    let release!: () => void;
    answer = () => new Promise((resolve) => (release = () => resolve({ response: response("{}"), resolved: { method: "GET", url: "http://x" } })));
    const sending = send("t");
    await eventually(() => expect(calls.length).toBe(1));
    setState((s) => ({ tabs: s.tabs.filter((t) => t.id !== "t") }));
    release();
    await sending;
    expect(getState().tabs.map((t) => t.run.kind)).toEqual(["idle"]);
  });

  it("a failing test in the response script leaves the send done and says so", async () => {
    withTabs(tab("t", { method: "GET", url: "http://x", postScript: JSON.stringify({ tests: [true, false] }) }));
    await send("t");
    expect(runOf("t").kind).toBe("done");
    expect(currentToasts().map((t) => t.text)).toContain("1 test failed");
  });

  it("a failing pre-request script ends the send with ESCRIPT and keeps its result", async () => {
    withTabs(tab("t", { method: "GET", url: "http://x", preScript: JSON.stringify({ error: "bad", globals: { seen: "1" } }) }));
    await send("t");
    const run = runOf("t");
    expect(run).toMatchObject({ kind: "error", error: { code: "ESCRIPT", message: "The pre-request script failed at line 3: bad" } });
    expect(run.kind === "error" && run.script?.pre?.error?.message).toBe("bad");
    expect(getState().runtime).toEqual({ seen: "1" });
    expect(calls.length).toBe(0);
  });
});

describe("the sending state, drawn a frame later", () => {
  let frames: (() => void)[] = [];
  beforeEach(() => {
    frames = [];
    vi.stubGlobal("requestAnimationFrame", (f: () => void) => frames.push(f));
  });
  afterEach(() => vi.unstubAllGlobals());
  const runFrames = () => {
    while (frames.length > 0) frames.splice(0).forEach((f) => f());
  };

  it("is never drawn for an answer back before that frame, and that frame does not cover the answer", async () => {
    withTabs(tab("t", { method: "GET", url: "http://x" }));
    const kinds: string[] = [];
    const stop = subscribe(() => kinds.push(runOf("t").kind));
    await send("t");
    runFrames();
    stop();
    expect(calls.length).toBe(1);
    expect(kinds).not.toContain("sending");
    expect(runOf("t").kind).toBe("done");
  });

  it("can be cancelled and takes no second Send before it is drawn", async () => {
    withTabs(tab("t", { method: "GET", url: "http://slow" }));
    let reject!: (e: unknown) => void;
    answer = () => new Promise((_, r) => (reject = r));
    const sending = send("t");
    await eventually(() => expect(calls.length).toBe(1));
    await send("t");
    expect(calls.length).toBe(1);
    await cancel("t");
    expect(cancels).toEqual([calls[0].id]);
    reject(engineError("ECANCELED"));
    await sending;
    expect(runOf("t")).toMatchObject({ kind: "error", error: { code: "ECANCELED" } });
    runFrames();
    expect(runOf("t").kind).toBe("error");
  });
});

describe("the folder merge of a send", () => {
  it("is asked before the tab shows the send, and its failure ends the run", async () => {
    openFolder([leaf("a.http", "A")]);
    withTabs(tab("t", { method: "GET", url: "http://x" }, "a.http"));
    const seen: string[] = [];
    installBrowserDemo(async (cmd) => {
      seen.push(`${cmd} while ${runOf("t").kind}`);
      throw "no folder settings";
    });
    await send("t");
    expect(seen).toEqual(["effective_request while idle"]);
    expect(runOf("t")).toMatchObject({ kind: "error", error: { message: "no folder settings" } });
  });
});

describe("variables a send takes", () => {
  it("request variables from the pre-request script beat the environment; script globals lose to it", async () => {
    openFolder([], { dev: { id: "env", host: "h" } });
    setState({ runtime: { g: "old" } });
    const pre = JSON.stringify({ requestVars: { id: "7" }, globals: { host: "script", g: "new" } });
    await sendPipeline("r1", { method: "GET", url: "http://x", preScript: pre }, null, () => {}, {}, {}, {});
    expect(calls[0].variables).toMatchObject({ id: "7", host: "h", g: "new" });
  });

  it("a request file's folder variables beat the environment", async () => {
    openFolder([leaf("a.http", "A")], { dev: { id: "env", host: "h" } });
    folderVars = { id: "folder" };
    await sendPipeline("r1", { method: "GET", url: "http://x" }, "a.http", () => {}, {}, {});
    expect(calls[0].variables).toMatchObject({ id: "folder", host: "h" });
  });

  it("the caller's extra variables win over the environment", async () => {
    openFolder([], { dev: { id: "env" } });
    await sendPipeline("r1", { method: "GET", url: "http://x" }, null, () => {}, {}, {}, { id: "row" });
    expect(calls[0].variables.id).toBe("row");
  });

  it("a scratch request with auth inherit goes without auth", async () => {
    await sendPipeline("r1", { method: "GET", url: "http://x", auth: { kind: "inherit", params: {} } }, null, () => {}, {}, {});
    expect(calls[0].spec.auth).toBeNull();
  });
});

describe("referenced requests", () => {
  const refTo = (name: string) => ({ method: "GET", url: "http://x", headers: [{ name: "X-Id", value: `{{${name}.response.body.$.id}}` }] });

  it("fails with EREF when no request bears the name", async () => {
    openFolder([leaf("a.http", "A")]);
    withTabs(tab("t", refTo("ghost"), "a.http"));
    await send("t");
    expect(runOf("t")).toMatchObject({
      kind: "error",
      error: { code: "EREF", message: SEND_TEXTS.noSuchRequest("ghost.response.body.$.id", "ghost") },
    });
  });

  it("needs a folder", async () => {
    withTabs(tab("t", refTo("A")));
    await send("t");
    expect(runOf("t")).toMatchObject({ error: { code: "EREF", message: SEND_TEXTS.openFolderForRefs("A.response.body.$.id") } });
  });

  it("names both requests of a loop and the first again", async () => {
    openFolder([leaf("a.http", "A"), leaf("b.http", "B")]);
    files["b.http"] = { name: "B", ...refTo("A") };
    withTabs(tab("t", { name: "A", ...refTo("B") }, "a.http"));
    await send("t");
    expect(runOf("t")).toMatchObject({ error: { code: "EREF", message: "Requests reference each other in a loop: A → B → A" } });
    expect(calls.length).toBe(0);
  });

  it('with "never" and nothing stored it fails and points at the setting', async () => {
    openFolder([leaf("a.http", "A"), leaf("b.http", "B")]);
    setState((s) => ({ settings: { ...s.settings, runDeps: "never" } }));
    withTabs(tab("t", refTo("B"), "a.http"));
    await send("t");
    expect(runOf("t")).toMatchObject({ error: { code: "EREF", message: SEND_TEXTS.noStoredRun("B.response.body.$.id", "B") } });
  });

  it('with "missing" the referenced request is sent first and its open tab shows the answer', async () => {
    openFolder([leaf("a.http", "A"), leaf("b.http", "B", "login")]);
    withTabs(tab("t", refTo("login"), "a.http"), tab("b", { name: "B", method: "POST", url: "http://login" }, "b.http"));
    answer = async (call) => ({ response: response(call.spec.url === "http://login" ? '{"id":42}' : "{}"), resolved: call.spec });
    await send("t");
    expect(calls.map((c) => c.spec.url)).toEqual(["http://login", "http://x"]);
    expect(calls[1].runs).toMatchObject({ login: { status: 200, body: '{"id":42}' } });
    expect(runOf("b").kind).toBe("done");
    expect(runOf("t").kind).toBe("done");
    expect(getState().history.map((e) => e.path)).toEqual(["a.http", "b.http"]);
    // A second send uses the stored answer.
    await send("t");
    expect(calls.map((c) => c.spec.url)).toEqual(["http://login", "http://x", "http://x"]);
  });

  it("a failed referenced request fails the main send with EREF and keeps its own history entry", async () => {
    openFolder([leaf("a.http", "A"), leaf("b.http", "B")]);
    files["b.http"] = { name: "B", method: "GET", url: "http://b" };
    withTabs(tab("t", refTo("B"), "a.http"));
    answer = async () => Promise.reject(engineError("ENOTFOUND", { message: "" }));
    await send("t");
    expect(runOf("t")).toMatchObject({ error: { code: "EREF", message: 'Sending "B" first failed: ENOTFOUND' } });
    expect(getState().history.map((e) => [e.path, e.error])).toEqual([
      ["a.http", "EREF"],
      ["b.http", "ENOTFOUND"],
    ]);
  });

  it("cancel while a referenced request is sent stops it", async () => {
    openFolder([leaf("a.http", "A"), leaf("b.http", "B")]);
    files["b.http"] = { name: "B", method: "GET", url: "http://b" };
    withTabs(tab("t", refTo("B"), "a.http"));
    let reject!: (e: unknown) => void;
    answer = () => new Promise((_, r) => (reject = r));
    const sending = send("t");
    await eventually(() => expect(runOf("t")).toMatchObject({ kind: "sending", dep: "B" }));
    expect(calls.length).toBe(1);
    await cancel("t");
    expect(cancels).toEqual([calls[0].id]);
    reject(engineError("ECANCELED"));
    await sending;
    expect(runOf("t")).toMatchObject({ error: { code: "ECANCELED" } });
    expect(calls.length).toBe(1);
  });
});
