// The typed bridge against the native dispatcher's own table: every command is reachable, under its exact
// name and with exactly the argument keys the dispatcher decodes.
import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { commandBridge, FALLBACK_SEND_OPTIONS, installBrowserDemo, PIECE_CHARS, readBodyText } from "../../src/spine/bridge";
import { PART_CHARS } from "../../src/response/layout";
import type { RequestSpec } from "../../src/common/model";
import { memoryStorage } from "./memory-storage";
import { loadShellPage } from "./shell-page";

// Waits for work queued on the event loop. vi.waitFor gives up after 1 s by default, which a busy machine
// can pass; this bound only stops a test that would never get there.
const eventually = <T>(check: () => T): Promise<T> => vi.waitFor(check, { timeout: 30_000 });

const dispatcher = readFileSync(new URL("../../../app/dispatcher.cpp", import.meta.url), "utf8");

// name -> argument keys, from entries like `task("send_request", send_request, str("id"), spec("spec"), ...)`.
function nativeTable(): Map<string, string[]> {
  const table = new Map<string, string[]>();
  const body = dispatcher.slice(dispatcher.indexOf("build_table()"));
  for (const entry of body.matchAll(/(?:at_once|task)\("([a-z_]+)",\s*\w+((?:,\s*\w+\("[A-Za-z0-9]+"\))*)\)/g)) {
    table.set(entry[1], [...entry[2].matchAll(/\w+\("([A-Za-z0-9]+)"\)/g)].map((m) => m[1]));
  }
  return table;
}

const spec: RequestSpec = { name: "r", method: "GET", url: "http://127.0.0.1/", headers: [], body: null };
const noop = () => undefined;

// One call of every bridge operation that reaches a program command.
const CALLS: [keyof typeof commandBridge, unknown[]][] = [
  ["send", ["t1", spec, {}, {}, noop]],
  ["cancel", ["t1"]],
  ["secretExists", ["n"]],
  ["secretSet", ["n", "v"]],
  ["secretDelete", ["n"]],
  ["certPassphraseSet", ["h", "p"]],
  ["oauthStatus", [spec, {}]],
  ["oauthToken", [spec, {}, false]],
  ["openWorkspace", ["/w"]],
  ["readRequest", ["/w", "a.http"]],
  ["saveRequest", ["/w", "a.http", spec]],
  ["createRequest", ["/w", "", spec]],
  ["duplicateRequest", ["/w", "a.http"]],
  ["createFolder", ["/w", "f"]],
  ["renamePath", ["/w", "a", "b"]],
  ["trashPath", ["/w", "a"]],
  ["createWorkspace", ["/home", "api"]],
  ["readFolder", ["/w", ""]],
  ["writeFolder", ["/w", "", {}]],
  ["effective", ["/w", "a.http", spec]],
  ["readEnvDoc", ["/w"]],
  ["writeEnvDoc", ["/w", {}]],
  ["setEnvVar", ["/w", "dev", "n", "v", true]],
  ["setOrder", ["/w", "", ["a"]]],
  ["pathsExist", [["/a"]]],
  ["readTextFile", ["/a"]],
  ["saveBytes", ["/a", { text: "x" }]],
  ["bodyFiles", ["/w", "< ./a.json", null]],
  ["schemaCacheRead", ["/w", "k"]],
  ["schemaCacheWrite", ["/w", "k", "t"]],
  ["wsConnect", ["t1", spec, {}, {}, { pingIntervalMs: 0, autoReconnect: false, maxReconnects: 5, maxMessageBytes: 1 }, noop]],
  ["wsSend", ["t1", "hi", false, {}]],
  ["wsClose", ["t1"]],
  ["sseConnect", ["t1", spec, {}, {}, noop]],
  ["sseClose", ["t1"]],
  ["grpcDescribe", [spec, {}, {}]],
  ["grpcSchema", ["d"]],
  ["grpcExample", ["d", "m"]],
  ["grpcCall", ["t1", spec, {}, {}, "d", noop]],
  ["grpcSend", ["t1", "{}", {}]],
  ["grpcEnd", ["t1"]],
  ["grpcCancel", ["t1"]],
  ["mockRoutesFromOpenApi", ["x"]],
  ["mockStart", [[], 8080, noop]],
  ["mockStop", []],
  ["gitStatus", ["/w"]],
  ["gitLog", ["/w"]],
  ["gitDiff", ["/w", "a", false]],
  ["gitCommit", ["/w", ["a"], "m"]],
  ["gitInit", ["/w"]],
  ["gitPull", ["/w"]],
  ["gitPush", ["/w"]],
  ["gitSwitch", ["/w", "b", true]],
  ["gitRemoteAdd", ["/w", "o", "u"]],
  ["gitRemoteRemove", ["/w", "o"]],
  ["gitRemoteSetUrl", ["/w", "o", "u"]],
  ["gitSaveToken", ["/w", "h", "u", "t"]],
  ["importPreview", [[]]],
  ["importApply", ["/w", "t", {}, "rename"]],
  ["parseCurl", ["curl x"]],
  ["openapiSync", ["/w", "", "x", null]],
  ["exportCollection", ["/w", "", "postman", "/o.json", null]],
  ["toCurl", [spec, {}]],
  ["loadSettings", []],
  ["saveSettings", [{}]],
  ["cliStatus", []],
  ["cliInstall", []],
  ["initialFolder", []],
];

// Commands the page calls outside the bridge object (the boot's two, the update prompt's own), and
// import_read_bruno, which pickBrunoFolder sends only after the folder dialog answers.
const OUTSIDE_THE_BRIDGE = ["app_ready", "js_error", "update_check", "update_install", "import_read_bruno"];

afterEach(() => {
  vi.unstubAllGlobals();
  installBrowserDemo(null);
});

describe("bridge inside the desktop shell", () => {
  it("reaches all 73 commands with the dispatcher's argument keys", () => {
    const native = nativeTable();
    expect(native.size).toBe(73);
    const page = loadShellPage();
    vi.stubGlobal("window", page.window);
    for (const [op, args] of CALLS) void (commandBridge[op] as (...a: unknown[]) => Promise<unknown>)(...args).catch(noop);
    const sent = page.posted.map((p) => JSON.parse(p.text) as { cmd: string; args: Record<string, unknown> });
    for (const { cmd, args } of sent) {
      expect(native.has(cmd), cmd).toBe(true);
      expect(Object.keys(args).sort(), cmd).toEqual([...native.get(cmd)!].sort());
    }
    const reached = new Set([...sent.map((c) => c.cmd), ...OUTSIDE_THE_BRIDGE]);
    expect([...native.keys()].filter((name) => !reached.has(name))).toEqual([]);
  });

  it("lays the caller's send options over the fallback ones, and sends none when given none", () => {
    const page = loadShellPage();
    vi.stubGlobal("window", page.window);
    void commandBridge.send("a", spec, {}, { timeoutMs: 500, proxy: "system" }, noop).catch(noop);
    void commandBridge.send("b", spec, {}, null, noop).catch(noop);
    const [first, second] = page.posted.map((p) => JSON.parse(p.text).args);
    expect(first.options).toEqual({ ...FALLBACK_SEND_OPTIONS, timeoutMs: 500, proxy: "system" });
    expect(first.onProgress).toMatch(/^__CHANNEL__:\d+$/);
    expect(second.options).toBeNull();
  });

  it("fetches a body the shell kept aside, once, and answers it as the response's text", async () => {
    const page = loadShellPage();
    vi.stubGlobal("window", page.window);
    // "é" and "😀" split across chunks: decoding goes on from one chunk to the next.
    const bytes = new TextEncoder().encode('{"name":"café 😀"}'.repeat(3));
    const cuts = [0, 11, 12, 20, 21, 22, bytes.length];
    const fetched: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      fetched.push(url);
      if (!url.endsWith("/ab12")) return new Response("not found", { status: 404 });
      const chunks = cuts.slice(1).map((end, i) => bytes.slice(cuts[i], end));
      return new Response(new ReadableStream({ pull: (c) => void (chunks.length ? c.enqueue(chunks.shift()) : c.close()) }));
    });
    const answer = (body: string) => `{"ok":{"response":{"status":200,${body},"sizeBytes":3},"resolved":{"name":"r"}},"events":{}}`;
    const big = commandBridge.send("a", spec, {}, null, noop);
    page.posted[0].reply(answer('"bodyText":null,"bodyUrl":"halvero://localhost/__body/ab12","bodyBase64":null'));
    await expect(big).resolves.toEqual({
      response: { status: 200, bodyText: '{"name":"café 😀"}'.repeat(3), bodyBase64: null, sizeBytes: 3 },
      resolved: { name: "r" },
    });
    const small = commandBridge.send("b", spec, {}, null, noop);
    page.posted[1].reply(answer('"bodyText":"{}","bodyBase64":null'));
    await expect(small).resolves.toMatchObject({ response: { bodyText: "{}" } });
    const gone = commandBridge.send("c", spec, {}, null, noop);
    page.posted[2].reply(answer('"bodyText":null,"bodyUrl":"halvero://localhost/__body/ab12x","bodyBase64":null'));
    await expect(gone).rejects.toThrow("The response body could not be read from the desktop app: 404");
    expect(fetched).toEqual(["halvero://localhost/__body/ab12", "halvero://localhost/__body/ab12x"]);
  });

  it("reads the picked import files one by one", async () => {
    const page = loadShellPage();
    vi.stubGlobal("window", page.window);
    const picked = commandBridge.pickImportFiles();
    const open = JSON.parse(page.posted[0].text);
    expect(open.cmd).toBe("plugin:dialog|open");
    expect(open.args.options).toMatchObject({ multiple: true, title: "Import collections or API descriptions" });
    expect(open.args.options.filters[0].extensions).toEqual(["json", "yaml", "yml", "bru", "har", "wsdl", "xml"]);
    page.posted[0].reply('{"ok":["/d/api.json","/d/b/env.yaml"]}');
    await eventually(() => expect(page.posted).toHaveLength(2));
    page.posted[1].reply('{"ok":"{}"}');
    await eventually(() => expect(page.posted).toHaveLength(3));
    expect(JSON.parse(page.posted[2].text).args).toEqual({ path: "/d/b/env.yaml" });
    page.posted[2].reply('{"ok":"a: 1"}');
    await expect(picked).resolves.toEqual([
      { name: "api.json", text: "{}" },
      { name: "env.yaml", text: "a: 1" },
    ]);
  });
});

describe("reading a set-aside body", () => {
  it("lets other tasks go between turns of a stream that holds the whole body already", async () => {
    const bytes = new TextEncoder().encode('{"name":"café 😀"}'.repeat(40));
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        // Seven-byte chunks split the multi-byte characters too.
        for (let at = 0; at < bytes.length; at += 7) controller.enqueue(bytes.slice(at, at + 7));
        controller.close();
      },
    });
    let clock = 0;
    vi.spyOn(performance, "now").mockImplementation(() => (clock += 3));
    let turns = 0;
    const text = await readBodyText(body, async () => {
      turns += 1;
    });
    vi.restoreAllMocks();
    expect(text).toBe('{"name":"café 😀"}'.repeat(40));
    // A turn ends once 8 ms have passed: every third read here.
    expect(turns).toBeGreaterThan(Math.floor(bytes.length / 7 / 3) - 2);
  });
});

describe("reading a big set-aside body", () => {
  it("keeps every character when chunks straddle the pieces, and cuts pieces of the layout's part size", async () => {
    // The layout slices the body in parts of its own size; a slice across two pieces would copy the whole body.
    expect(PIECE_CHARS).toBe(PART_CHARS);
    const chunk = (n: number) => "abcdefghij".repeat(150_000).slice(0, 1_500_000 - n) + String(n);
    const chunks = [0, 1, 2, 3, 4].map(chunk);
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        for (const c of chunks) controller.enqueue(new TextEncoder().encode(c));
        controller.close();
      },
    });
    const text = await readBodyText(body, async () => {});
    expect(text.length).toBe(chunks.join("").length);
    expect(text === chunks.join("")).toBe(true);
  });
});

describe("bridge in a plain browser", () => {
  beforeEach(() => {
    vi.stubGlobal("window", {});
    vi.stubGlobal("localStorage", memoryStorage({ "halvero.settings": '{"theme":"light"}' }));
  });

  it("answers with the browser fallbacks", async () => {
    const b = commandBridge;
    const cases: [string, Promise<unknown>, unknown][] = [
      ["oauthStatus", b.oauthStatus(spec, {}), { hasToken: false, expiresAt: null, scope: null, hasRefresh: false }],
      ["cliStatus", b.cliStatus(), { bundled: null, link: "/usr/local/bin/halvero", linkTarget: null, installed: false }],
      ["pathsExist", b.pathsExist(["~/work/a.json", "/etc/passwd"]), [true, false]],
      ["homeDir", b.homeDir(), "~/work"],
      [
        "bodyFiles",
        b.bodyFiles("/w", '{"a":1}\n< ./data/one.json\n<{% script %}\n<   two.bin  ', null),
        [
          { path: "./data/one.json", size: null },
          { path: "two.bin", size: null },
        ],
      ],
      ["readTextFile", b.readTextFile("/x"), ""],
      ["loadSettings", b.loadSettings(), { path: null, settings: { theme: "light" } }],
      ["saveSettings", b.saveSettings({ theme: "dark" }), null],
      ["initialFolder", b.initialFolder(), null],
      ["pickImportFiles", b.pickImportFiles(), null],
      ["pickFile", b.pickFile("Choose", ["pem"]), null],
      ["pickSavePath", b.pickSavePath("/x"), null],
      ["mockStop", b.mockStop(), null],
      ["effective of a scratch request", b.effective(null, null, spec), { spec, vars: {} }],
    ];
    for (const [name, call, expected] of cases) await expect(call, name).resolves.toEqual(expected);
  });

  it("keeps secrets and cached schemas in the page", async () => {
    const b = commandBridge;
    await b.secretSet("token", "s3cret");
    await expect(b.secretExists("token")).resolves.toBe(true);
    await b.secretDelete("token");
    await expect(b.secretExists("token")).resolves.toBe(false);
    await expect(b.schemaCacheRead("/w", "api")).resolves.toBeNull();
    await b.schemaCacheWrite("/w", "api", "type Query { a: Int }");
    await expect(b.schemaCacheRead("/w", "api")).resolves.toBe("type Query { a: Int }");
    expect((localStorage as unknown as ReturnType<typeof memoryStorage>).items.get("halvero.schema.api")).toBe(
      "type Query { a: Int }",
    );
  });

  it("says which features need the desktop app until the demo answers them", async () => {
    await expect(commandBridge.cliInstall()).rejects.toBe("Only the desktop app can install the command-line tool");
    await expect(commandBridge.pickFolder()).rejects.toBe("Opening a folder works in the desktop app");
    await expect(commandBridge.exportCollection("/w", "", "postman", "/o", null)).rejects.toMatch(/works in the desktop app$/);
    await expect(commandBridge.openWorkspace("/w")).rejects.toBe('"open_workspace" only works in the desktop app');

    const demo = vi.fn(async (cmd: string, args: Record<string, unknown>) => ({ cmd, args }));
    installBrowserDemo(demo);
    await expect(commandBridge.openWorkspace("~/work/payments-api")).resolves.toEqual({
      cmd: "open_workspace",
      args: { root: "~/work/payments-api" },
    });
    await expect(commandBridge.pickFolder()).resolves.toBe("~/work/payments-api");
    // Operations with a fallback of their own never reach the demo.
    await commandBridge.initialFolder();
    expect(demo).toHaveBeenCalledTimes(1);
  });
});
