// The script sandbox in a real browser engine: a small page built by Vite with the interface's own
// configuration, served with the desktop shell's content security policy (read from the program's
// compiled-in configuration) and opened in Debian's chromium.
import { createHash } from "node:crypto";
import { readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { assertsScript } from "../../src/asserts/script";
import type { ScriptContext, ScriptResult } from "../../src/sandbox/types";
import { UI, buildPage, launchChromium, recordProblems, serveBuild, shellPolicy, type Served } from "./shell-page";

const FIXTURE = join(UI, "tests/browser/sandbox-page");

let outDir = "";
let served: Served;
let browser: Browser;
let page: Page;
const problems: string[] = [];

// A listener that counts every request reaching it: the scripts below try to call it.
let outsideHits = 0;
let outside: Server;
let outsideUrl = "";

beforeAll(async () => {
  outDir = await buildPage(FIXTURE);
  const csp = shellPolicy(outDir);
  // The same page under a policy whose worker-src leaves out blob: URLs.
  const noBlobWorkers = csp.replace(/worker-src[^;]*/, "worker-src 'self'");
  served = await serveBuild(outDir, (path) =>
    path.startsWith("/no-blob-workers/")
      ? { path: path.slice("/no-blob-workers".length), policy: noBlobWorkers }
      : { path, policy: csp },
  );
  outside = createServer((_req, res) => {
    outsideHits++;
    res.writeHead(200, { "access-control-allow-origin": "*", "content-type": "text/javascript" }).end("export default 1;");
  });
  await new Promise<void>((resolve) => outside.listen(0, "127.0.0.1", resolve));
  outsideUrl = `http://127.0.0.1:${(outside.address() as AddressInfo).port}/`;
  browser = await launchChromium();
  page = await openSandbox("/");
});

afterAll(async () => {
  await browser?.close();
  await served?.close();
  if (outside) await new Promise((resolve) => outside.close(resolve));
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

async function openSandbox(path: string): Promise<Page> {
  const p = await browser.newPage();
  recordProblems(p, problems);
  await p.goto(`${served.origin}${path}`);
  await p.locator("body[data-ready=true]").waitFor({ state: "attached" });
  return p;
}

// The doors the worker's runtime locks, read from its source so that each one is tried here.
function lockedNames(): string[] {
  const source = readFileSync(join(UI, "src/sandbox/worker-runtime.js"), "utf8");
  const list = /var NETWORK = (\[[^\]]*\]);/.exec(source);
  if (!list) throw new Error("NETWORK not found in worker-runtime.js");
  return JSON.parse(list[1].replace(/,\s*\]$/, "]")) as string[];
}

const CONTEXT: ScriptContext = {
  vars: { base: "http://api.test" },
  env: {},
  globals: { token: "abc" },
  request: { method: "GET", url: "{{base}}/users", body: "", headers: [] },
  response: null,
};

function run(code: string, context: ScriptContext = CONTEXT, on: Page = page): Promise<ScriptResult> {
  return on.evaluate(
    ([c, ctx]) =>
      (window as unknown as { halveroSandbox: { runScript: (k: string, c: string, x: unknown) => Promise<ScriptResult> } })
        .halveroSandbox.runScript("post", c, ctx),
    [code, context] as const,
  );
}

describe("the script sandbox in chromium under the shell's policy", () => {
  it("runs a script in a worker and hands back what it recorded", async () => {
    const result = await run(
      [
        'client.global.set("token", halvero.sha256("abc"));',
        'request.variables.set("id", 7);',
        'client.test("vars", function () { client.assert(request.variables.get("base") === "http://api.test"); });',
        'console.warn("uuid", halvero.uuid()[14]);',
      ].join("\n"),
    );
    expect(result).toMatchObject({
      kind: "post",
      error: null,
      tests: [{ name: "vars", passed: true }],
      logs: [{ level: "warn", text: "uuid 4" }],
      globals: { token: createHash("sha256").update("abc").digest("hex") },
      requestVars: { id: "7" },
    });
    expect(Number.isInteger(result.ms) && result.ms >= 0).toBe(true);
    expect(problems).toEqual([]);
  });

  it("stops an endless loop after 5 s, keeps the globals as given, and the next run still works", async () => {
    const started = Date.now();
    const stopped = await run('client.global.set("token", "changed");\nclient.test("t", function () {});\nwhile (true) {}');
    const waited = Date.now() - started;
    expect(stopped).toEqual({
      kind: "post",
      tests: [],
      logs: [],
      globals: { token: "abc" },
      requestVars: {},
      error: { message: "The script was stopped after 5 s. Is there an endless loop?" },
      ms: expect.any(Number),
    });
    expect(stopped.ms).toBeGreaterThanOrEqual(5000);
    expect(waited).toBeGreaterThanOrEqual(5000);
    const next = await run('client.log("alive")');
    expect(next.logs).toEqual([{ level: "log", text: "alive" }]);
    expect(next.error).toBeNull();
  });

  it("runs scripts of several tabs at once, each in its own worker", async () => {
    const results = await page.evaluate(() => {
      const sandbox = (window as unknown as { halveroSandbox: { runScript: (k: string, c: string, x: unknown) => Promise<ScriptResult> } })
        .halveroSandbox;
      const context = (n: number) => ({ vars: {}, env: {}, globals: { n: String(n) }, request: { method: "GET", url: "/", body: "", headers: [] } });
      const code = 'self.seen = (self.seen || 0) + 1; client.global.set("n", client.global.get("n") + "/" + self.seen);';
      return Promise.all([1, 2, 3].map((n) => sandbox.runScript("pre", code, context(n))));
    });
    expect(results.map((r) => [r.kind, r.globals.n])).toEqual([
      ["pre", "1/1"],
      ["pre", "2/1"],
      ["pre", "3/1"],
    ]);
  });

  it("locks every network door on the worker's global and its prototypes", async () => {
    const names = lockedNames();
    expect(names).toEqual(expect.arrayContaining(["fetch", "XMLHttpRequest", "WebSocket"]));
    const code = `var names = ${JSON.stringify(names)};
      var url = ${JSON.stringify(outsideUrl)};
      names.forEach(function (name) {
        client.test(name + " called", function () { self[name](url); });
        client.test(name + " constructed", function () { new self[name](url); });
        client.test(name + " replaced", function () { self[name] = function () {}; });
        for (var o = self, depth = 0; o; o = Object.getPrototypeOf(o), depth++) {
          var d = Object.getOwnPropertyDescriptor(o, name);
          if (d) client.log(name, depth, typeof d.value, d.writable, d.configurable);
        }
      });`;
    const result = await run(code);
    expect(result.error).toBeNull();
    const notAvailable = (name: string) => `${name} is not available in Halvero scripts (no network access)`;
    for (const name of names) {
      const tests = result.tests.filter((t) => t.name.startsWith(`${name} `));
      expect(tests.map((t) => [t.name, t.passed, t.error, t.line])).toEqual([
        [`${name} called`, false, notAvailable(name), 4],
        [`${name} constructed`, false, notAvailable(name), 5],
        [`${name} replaced`, false, expect.stringMatching(/read.only|read only/), 6],
      ]);
      const found = result.logs.filter((l) => l.text.startsWith(`${name} `)).map((l) => l.text);
      expect(found.length, name).toBeGreaterThan(0);
      for (const line of found) expect(line).toMatch(new RegExp(`^${name} \\d+ function false false$`));
    }
    expect(outsideHits).toBe(0);
  });

  it("evaluates no strings: the worker runs under the page's policy, which has no 'unsafe-eval'", async () => {
    const result = await run(`client.test("eval", function () { eval("1 + 1"); });
      client.test("Function", function () { new Function("return 1")(); });`);
    expect(result.tests.map((t) => [t.name, t.passed, t.line])).toEqual([
      ["eval", false, 1],
      ["Function", false, 2],
    ]);
    expect(result.tests[0].error).toMatch(/unsafe-eval|Content Security Policy/);
  });

  it("a blob worker inherits the policy, so a module import, which no lock-down can reach, is refused", async () => {
    // Measured on a bare worker, which can wait for the import to settle; the sandbox's worker is the
    // same kind of worker, started the same way.
    const outcome = await page.evaluate(async (url) => {
      const source = `var out = {};
        try { eval("1"); out.eval = "ran"; } catch (e) { out.eval = e.name; }
        import(${JSON.stringify(url)}).then(function () { out.import = "loaded"; postMessage(out); },
          function (e) { out.import = e.name; postMessage(out); });`;
      const blobUrl = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
      const worker = new Worker(blobUrl);
      const answer = await new Promise((resolve) => {
        worker.onmessage = (e) => resolve(e.data);
        worker.onerror = (e) => resolve({ error: e.message });
      });
      worker.terminate();
      URL.revokeObjectURL(blobUrl);
      return answer;
    }, `${outsideUrl}module.js`);
    expect(outcome).toEqual({ eval: "EvalError", import: "TypeError" });
    expect(outsideHits).toBe(0);
  });

  it("reports errors at the user's own lines", async () => {
    const syntax = await run('client.log(1);\n\nvar = 3;\nclient.log(2);');
    expect(syntax.error).toEqual({ message: expect.stringMatching(/^SyntaxError: /), line: 3 });
    expect(syntax.tests).toEqual([]);
    const unclosed = await run("client.test('x', function () {\n");
    expect(unclosed.error?.message).toMatch(/^SyntaxError: /);

    const runtime = await run('var body = null;\n// a comment\n\nclient.log(body.items.length);');
    expect(runtime.error).toEqual({ message: expect.stringMatching(/Cannot read properties of null/), line: 4 });

    const deep = await run(
      [
        'client.test("fine", function () {});',
        'client.test("schema", function () {',
        '  halvero.validateSchema("x", { allOf: [{ anyOf: [{ pattern: "(" }] }] });',
        "});",
        "client.assert(false);",
        'client.test("assert in a test", function () {',
        '  client.assert(false, "nope");',
        "});",
      ].join("\n"),
    );
    expect(deep.error).toBeNull();
    expect(deep.tests).toEqual([
      { name: "fine", passed: true },
      { name: "schema", passed: false, error: expect.stringMatching(/Invalid regular expression/), line: 3 },
      { name: "Assertion", passed: false, error: "Assertion failed", line: 5 },
    ]);
  });

  it("runs assertions through client.test and halvero.check: one that holds, one that fails with the check's message", async () => {
    const answered: ScriptContext = {
      ...CONTEXT,
      response: {
        status: 200,
        headers: [{ name: "Content-Type", value: "application/json" }],
        bodyText: '{"items":[1,2]}',
        contentType: "application/json",
      },
    };
    const holds = await run(assertsScript([{ target: "res.status", op: "eq", value: '"200"' }]), answered);
    expect(holds).toMatchObject({ error: null, tests: [{ name: 'res.status eq "200"', passed: true }] });
    const fails = await run(assertsScript([{ target: "res.body.$.items", op: "length", value: "3" }]), answered);
    expect(fails).toMatchObject({
      error: null,
      tests: [{ name: "res.body.$.items length 3", passed: false, error: "expected [1,2] length 3", line: 1 }],
    });
  });

  it("says so when the page's policy does not let it start a worker", async () => {
    const strict = await openSandbox("/no-blob-workers/");
    problems.length = 0;
    const result = await run('client.global.set("token", "changed")', CONTEXT, strict);
    expect(result).toEqual({
      kind: "post",
      tests: [],
      logs: [],
      globals: { token: "abc" },
      requestVars: {},
      error: { message: expect.stringMatching(/^Scripts can't run here: /) },
      ms: 0,
    });
    await strict.close();
    problems.length = 0;
  });
});
