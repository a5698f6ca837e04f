// The worker's runtime driven in a bare JavaScript realm standing in for the worker: the script objects,
// how values are stored and printed, and how failures become tests or the script's error.
import { Script, createContext } from "node:vm";
import { describe, expect, it } from "vitest";
import { workerSource } from "../../src/sandbox/source";
import { scriptRequest } from "../../src/sandbox/request";
import { assertsScript } from "../../src/asserts/script";
import type { ScriptContext, ScriptResponse } from "../../src/sandbox/types";

const OWN_URL = "blob:http://127.0.0.1:5173/0c7e1d52-93b1-4b0e-9a4f-5a5d2c3c1f00";

interface Posted {
  tests: { name: string; passed: boolean; error?: string; line?: number }[];
  logs: { level: string; text: string }[];
  globals: Record<string, string>;
  requestVars: Record<string, string>;
  error: { message: string; line?: number } | null;
}

function run(code: string, context: Partial<ScriptContext> = {}): Posted {
  const { text } = workerSource(code);
  const posted: unknown[] = [];
  const scope = createContext({ postMessage: (m: unknown) => posted.push(m), location: { href: OWN_URL } });
  new Script(text, { filename: OWN_URL }).runInContext(scope);
  const full = { vars: {}, env: {}, globals: {}, request: scriptRequest({ method: "GET", url: "/" }), response: null, ...context };
  (scope.onmessage as (e: { data: unknown }) => void)({ data: JSON.parse(JSON.stringify(full)) });
  expect(posted).toHaveLength(1);
  return JSON.parse(JSON.stringify((posted[0] as { halveroResult: Posted }).halveroResult));
}

function response(fields: Partial<ScriptResponse>): ScriptResponse {
  return { status: 200, headers: [], bodyText: "", ...fields };
}

describe("client.global and request.variables", () => {
  it("store values as text and start from the given globals", () => {
    const result = run(
      [
        'client.global.set("n", 5);',
        'client.global.set("o", {a: [1, "x"]});',
        'client.global.set("nul", null);',
        'client.global.set("undef", undefined);',
        'client.global.set("s", "text");',
        'client.global.set("big", 10n);',
        'client.global.clear("gone");',
        'request.variables.set("id", 7);',
        'client.log(client.global.get("kept"), client.global.get("gone"), client.global.get("nope"), client.global.isEmpty());',
        'client.log(request.variables.get("id"), request.variables.get("fromVars"), request.variables.get("nope"));',
        'client.log(request.environment.get("host"), request.environment.get("fromVars"));',
      ].join("\n"),
      { globals: { kept: "yes", gone: "soon" }, vars: { fromVars: "v", id: "1" }, env: { host: "example.test" } },
    );
    expect(result.error).toBeNull();
    expect(result.globals).toEqual({ kept: "yes", n: "5", o: '{"a":[1,"x"]}', nul: "", undef: "", s: "text", big: "10" });
    expect(result.requestVars).toEqual({ id: "7" });
    expect(result.logs.map((l) => l.text)).toEqual(["yes null null false", "7 v null", "example.test null"]);
  });

  it("clearAll empties the globals", () => {
    expect(run("client.global.clearAll(); client.log(client.global.isEmpty())", { globals: { a: "1" } })).toMatchObject({
      globals: {},
      logs: [{ level: "log", text: "true" }],
    });
  });
});

describe("tests, assertions and exit", () => {
  it("records passing and failing tests with the failing line", () => {
    const result = run(
      [
        'client.test("passes", function () { client.assert(true); });',
        "client.test(42, function () {",
        '  client.assert(1 === 2, "one is not two");',
        "});",
        'client.test("throws a value", function () { throw "plain"; });',
        'client.test("helper fails deep", function () {',
        '  halvero.validateSchema("x", {pattern: "("});',
        "});",
      ].join("\n"),
    );
    expect(result.error).toBeNull();
    expect(result.tests).toEqual([
      { name: "passes", passed: true },
      { name: "42", passed: false, error: "one is not two", line: 3 },
      { name: "throws a value", passed: false, error: "plain" },
      { name: "helper fails deep", passed: false, error: expect.stringMatching(/Invalid regular expression/), line: 7 },
    ]);
  });

  it("an assertion outside a test is a failed test named Assertion, not a script error", () => {
    const result = run('client.log("before");\nclient.assert(false);\nclient.log("after");');
    expect(result.error).toBeNull();
    expect(result.tests).toEqual([{ name: "Assertion", passed: false, error: "Assertion failed", line: 2 }]);
    expect(result.logs).toEqual([{ level: "log", text: "before" }]);
  });

  it("exit ends the script quietly, inside a test too", () => {
    const result = run('client.log(1);\nclient.exit();\nclient.log(2);');
    expect(result).toMatchObject({ error: null, tests: [], logs: [{ text: "1" }] });
    const inTest = run('client.test("t", function () { client.exit(); });\nclient.log("after");');
    expect(inTest).toMatchObject({ error: null, tests: [], logs: [] });
  });

  it("any other thrown value is the script's error with its line", () => {
    expect(run('var a = 1;\n\nnull.x;').error).toEqual({ message: expect.stringMatching(/null/), line: 3 });
    expect(run('throw "no stack"').error).toEqual({ message: "no stack" });
    expect(run("throw new Error()").error).toMatchObject({ message: "Error", line: 1 });
  });

  it("the network is gone, for the script and inside a test", () => {
    const result = run('client.test("calls out", function () { fetch("http://127.0.0.1/"); });\nnew XMLHttpRequest();');
    expect(result.tests).toEqual([
      { name: "calls out", passed: false, error: "fetch is not available in Halvero scripts (no network access)", line: 1 },
    ]);
    expect(result.error).toEqual({ message: "XMLHttpRequest is not available in Halvero scripts (no network access)", line: 2 });
  });
});

describe("console", () => {
  it("prints strings as they are and other values as indented JSON, by level", () => {
    const result = run(
      [
        'console.log("a", 1, {b: [true]}, undefined);',
        "var loop = {}; loop.self = loop;",
        "console.info(loop); console.debug(null);",
        'console.warn("w"); console.error(new Error("e")); client.log("c", "d");',
      ].join("\n"),
    );
    expect(result.logs).toEqual([
      { level: "log", text: 'a 1 {\n  "b": [\n    true\n  ]\n} undefined' },
      { level: "log", text: "[object Object]" },
      { level: "log", text: "null" },
      { level: "warn", text: "w" },
      { level: "error", text: "{}" },
      { level: "log", text: "c d" },
    ]);
  });

  it("keeps 500 lines of one run and drops the rest", () => {
    const logs = run('for (var i = 1; i <= 501; i++) console.log("line " + i);').logs;
    expect(logs).toHaveLength(500);
    expect(logs[499].text).toBe("line 500");
  });
});

describe("request", () => {
  it("shows the written request before sending and the resolved one after", () => {
    const spec = {
      method: "POST",
      url: "{{base}}/users",
      body: "{{payload}}",
      headers: [
        { name: "X-Id", value: "{{id}}" },
        { name: "X-Off", value: "1", enabled: false },
      ],
    };
    const resolved = { ...spec, url: "http://h/users", body: "", headers: [{ name: "x-id", value: "7" }] };
    const code = [
      "var h = request.headers.findByName('X-ID');",
      "client.log(request.method, request.url.getRaw(), request.url.tryGetSubstituted());",
      "client.log(JSON.stringify(request.body.getRaw()), JSON.stringify(request.body.tryGetSubstituted()));",
      "client.log(request.headers.all().map(function (x) { return x.name + '=' + x.getRawValue() + '/' + x.tryGetSubstitutedValue(); }).join(','));",
      "client.log(h && h.name, request.headers.findByName('X-Off'));",
    ].join("\n");
    const before = run(code, { request: scriptRequest(spec) }).logs.map((l) => l.text);
    expect(before).toEqual([
      "POST {{base}}/users {{base}}/users",
      '"{{payload}}" "{{payload}}"',
      "X-Id={{id}}/{{id}}",
      "X-Id null",
    ]);
    const after = run(code, { request: scriptRequest(spec, resolved) }).logs.map((l) => l.text);
    expect(after).toEqual(["POST {{base}}/users http://h/users", '"{{payload}}" ""', "x-id=7/7", "x-id null"]);
  });
});

describe("response", () => {
  it.each([
    ["a JSON array sent as text/plain", "text/plain", ' [1, 2]', [1, 2]],
    ["text that only looks like JSON", "text/plain", "[not json", "[not json"],
    ["a JSON content type in any case", "Application/JSON; charset=utf-8", "5", 5],
    ["a JSON content type with a broken body", "application/problem+json", "{oops", "{oops"],
    ["plain text", "text/plain", "5", "5"],
    ["an object with no content type", null, '\n {"a":1}', { a: 1 }],
    ["no text", "application/json", "", null],
  ])("body: %s", (_label, contentType, bodyText, expected) => {
    const result = run("client.log(JSON.stringify(response.body));", { response: response({ contentType, bodyText }) });
    expect(result.logs[0].text).toBe(JSON.stringify(expected));
  });

  it("headers by name in any case, the content type split, and null in a pre-request script", () => {
    const headers = [
      { name: "Set-Cookie", value: "a=1", enabled: true },
      { name: "set-cookie", value: "b=2", enabled: true },
      { name: "Content-Type", value: "text/html; Charset = latin1 ", enabled: true },
    ];
    const code = [
      "client.log(response.status, response.headers.valueOf('SET-COOKIE'), response.headers.valuesOf('set-cookie').join('|'));",
      "client.log(response.headers.valueOf('nope'), response.headers.valuesOf('nope').length);",
      "client.log(response.contentType.mimeType, response.contentType.charset);",
    ].join("\n");
    const logs = run(code, { response: response({ status: 201, headers }) }).logs.map((l) => l.text);
    expect(logs).toEqual(["201 a=1 a=1|b=2", "null 0", "text/html latin1"]);
    const plain = run("client.log(response.contentType.mimeType, response.contentType.charset);", {
      response: response({ contentType: " application/json " }),
    });
    expect(plain.logs[0].text).toBe("application/json utf-8");
    expect(run("client.log(response === null)").logs[0].text).toBe("true");
  });
});

describe("the helper object in a script", () => {
  it("is there, frozen, and btoa/atob stand in when the host lacks them", () => {
    const result = run(
      [
        "client.log(halvero.base64.encodeUrl('abc'), halvero.uuid()[14], btoa('hi'), atob('aGk='));",
        "halvero.md5 = null;",
      ].join("\n"),
    );
    expect(result.logs[0].text).toBe("YWJj 4 aGk= hi");
    expect(result.error).toMatchObject({ message: expect.stringMatching(/read.only|read only/), line: 2 });
  });
});

describe("assertions in a response script", () => {
  it("run through halvero.check as tests after the script's own code, each failure with the check's message", () => {
    const asserts = assertsScript([
      { target: "res.status", op: "eq", value: '"200"' },
      { target: "res.body.$.items", op: "length", value: "3" },
      { target: "res.headers.content-type", op: "contains", value: "json" },
      { target: "res.body", op: "eq", value: '{"items":[1,2]}' },
      { target: "res.body.$.missing", op: "isNull" },
    ]);
    const result = run(`client.test("own", function () {});\n${asserts}`, {
      response: response({
        headers: [{ name: "Content-Type", value: "application/json" }],
        contentType: "application/json",
        bodyText: '{"items":[1,2]}',
      }),
    });
    expect(result.error).toBeNull();
    expect(result.tests).toEqual([
      { name: "own", passed: true },
      { name: 'res.status eq "200"', passed: true },
      { name: "res.body.$.items length 3", passed: false, error: "expected [1,2] length 3", line: 3 },
      { name: "res.headers.content-type contains json", passed: true },
      { name: 'res.body eq {"items":[1,2]}', passed: true },
      { name: "res.body.$.missing isNull", passed: false, error: "expected undefined isNull", line: 6 },
    ]);
  });
});
