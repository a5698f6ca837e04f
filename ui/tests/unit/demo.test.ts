import { describe, expect, it } from "vitest";
import type { EngineError, PhaseTiming, RequestSpec } from "../../src/common/model";
import { createDemo } from "../../src/demo";
import { parseCurl, toCurl } from "../../src/demo/curl";
import { effective } from "../../src/send/merge";
import { cancelSend, simulateSend, type SendHooks } from "../../src/demo/send";
import * as W from "../../src/demo/workspace";

const instant: SendHooks = { sleep: async () => undefined, random: () => 0.5, now: () => new Date(0) };

async function failure(promise: Promise<unknown>): Promise<EngineError> {
  try {
    await promise;
  } catch (error) {
    return error as EngineError;
  }
  throw new Error("expected the send to fail");
}

const spec = (url: string, more: Partial<RequestSpec> = {}): RequestSpec => ({ method: "GET", url, headers: [], body: null, ...more });

describe("simulated send", () => {
  it("answers with phases in order, timings and the sample server's body", async () => {
    const events: PhaseTiming[] = [];
    const answer = await simulateSend(
      { id: "1", spec: spec("{{base}}/v1/charges?limit=2"), variables: { base: "https://api.test" }, onProgress: { onmessage: (e) => events.push(e) } },
      instant,
    );
    expect(events.filter((e) => e.done).map((e) => e.phase)).toEqual(["dns", "connect", "tls", "send", "ttfb", "download"]);
    expect(answer.response).toMatchObject({ status: 200, statusText: "OK", httpVersion: "HTTP/2", tlsVersion: "TLS 1.3", alpn: "h2", finalUrl: "https://api.test/v1/charges?limit=2" });
    expect(JSON.parse(answer.response.bodyText!).data).toHaveLength(2);
    expect(answer.response.timing.ttfbUs).toBe(48000);
    expect(answer.response.rawRequest.split("\n").slice(0, 2)).toEqual(["GET /v1/charges?limit=2 HTTP/2", "host: api.test"]);
    expect(answer.resolved.url).toBe("https://api.test/v1/charges?limit=2");
  });

  it("fails to connect to localhost with the DNS time filled in", async () => {
    const error = await failure(simulateSend({ id: "2", spec: spec("http://localhost:4010/x"), variables: {} }, instant));
    expect(error).toMatchObject({ phase: "connect", code: "ECONNREFUSED", message: "Nothing is listening on localhost:4010", port: 4010, remoteAddr: "127.0.0.1:4010" });
    expect(error.timing?.dnsUs).toBe(1000);
  });

  it("ends at the next phase boundary when cancelled during the wait for the first byte", async () => {
    let phases = 0;
    const hooks: SendHooks = { ...instant, sleep: async () => void (++phases === 5 && cancelSend()) };
    const error = await failure(simulateSend({ id: "3", spec: spec("https://api.test/v1/me"), variables: {} }, hooks));
    expect(error).toMatchObject({ phase: "cancelled", code: "ECANCELED", message: "You cancelled the request" });
  });

  it.each([
    [spec("{{base}}/x/{{id}}?q={{id}}"), { code: "EVARS", message: "No value for {{base}}, {{id}} in this environment" }],
    [spec("https://a.test", { method: "POST", body: "< ./payload.json" }), { code: "EFILE" }],
    [spec("not a url"), { code: "EINVAL", message: "The URL is not valid: not a url" }],
    [spec("https://a.test/{{Log in.response.body.$.token}}"), { code: "EREF" }],
  ])("refuses %j before any phase", async (request, expected) => {
    const error = await failure(simulateSend({ id: "4", spec: request, variables: {} }, instant));
    expect(error).toMatchObject({ phase: "invalid", host: null, ...expected });
    expect(error.timing?.totalUs).toBe(0);
  });

  it("answers the profile with 401 until the token from logging in is sent", async () => {
    const me = (token: string) => simulateSend({ id: "5", spec: spec("https://api.test/v1/me", { headers: [{ name: "Authorization", value: `Bearer ${token}` }] }), variables: {} }, instant);
    expect((await me("nope")).response).toMatchObject({ status: 401, statusText: "Unauthorized" });
    const login = await simulateSend({ id: "6", spec: spec("https://api.test/v1/auth/login", { method: "POST", body: "{}" }), variables: {} }, instant);
    expect((await me(JSON.parse(login.response.bodyText!).token)).response.status).toBe(200);
  });
});

describe("sample workspace", () => {
  it("names new files by slug, then slug-1", () => {
    const ws = W.createSample();
    expect(W.createRequest(ws, "auth", { name: "Get Users!", method: "GET", url: "" })).toBe("auth/get-users.http");
    expect(W.createRequest(ws, "auth", { name: "Get Users!", method: "GET", url: "" })).toBe("auth/get-users-1.http");
    expect(W.createRequest(ws, "", { name: "???", method: "GET", url: "" })).toBe("new-request.http");
  });

  it("moves every request with a renamed folder and refuses to rename onto an existing request", () => {
    const ws = W.createSample();
    W.renamePath(ws, "auth", "login");
    expect([...ws.requests.keys()].filter((p) => p.startsWith("login/"))).toHaveLength(3);
    expect(ws.folders.has("auth")).toBe(false);
    expect(() => W.renamePath(ws, "login/profile.http", "payments/refund.http")).toThrow("payments/refund.http already exists");
  });

  it("lists folders by name, then files, each level following its order list", () => {
    const ws = W.createSample();
    W.setOrder(ws, "", ["realtime", "auth"]);
    expect(W.treeOf(ws).map((n) => n.name)).toEqual(["realtime", "auth", "customers", "graphql", "grpc", "payments", "webhooks"]);
    const bench = W.treeOf(W.createSample(120)).filter((n) => n.name.startsWith("bench-"));
    expect(bench.map((n) => [n.name, n.children.length])).toEqual([["bench-00", 50], ["bench-01", 50], ["bench-02", 20]]);
    expect(bench[0].children[0]).toMatchObject({ name: "request-0", method: "POST" });
  });

  it("merges environments: shared, then public, then private values", () => {
    const env = W.mergedEnvironments({ names: ["a"], public: { $shared: { v: "1", n: 2 as never }, a: { x: "p" } }, private: { a: { x: "s" } } });
    expect(env).toEqual({ names: ["a"], shared: { v: "1", n: "2" }, vars: { a: { v: "1", n: "2", x: "s" } }, secret: { a: ["x"] } });
  });

  it("imports the Postman sample twice with rename into -2 names", async () => {
    const demo = createDemo();
    const plan = await demo("import_preview", { files: [{ name: "Payments API", text: "{}" }] });
    await demo("import_apply", { target: "imported", plan, conflict: "rename" });
    const second = (await demo("import_apply", { target: "imported", plan, conflict: "rename" })) as { renamed: string[][] };
    expect(second.renamed).toEqual([
      ["imported/Charges/list-charges.http", "imported/Charges/list-charges-2.http"],
      ["imported/Charges/create-charge.http", "imported/Charges/create-charge-2.http"],
      ["imported/Customers/get-customer.http", "imported/Customers/get-customer-2.http"],
    ]);
    await expect(demo("import_preview", { files: [{ name: "x.txt", text: "curl https://a" }] })).rejects.toBe("That's a cURL command: use the Paste tab");
  });

  it("makes a blank workspace with only the starter request", async () => {
    const demo = createDemo();
    await expect(demo("create_workspace", { parent: "~/work/", name: "a/b" })).rejects.toBe("Use a folder name without slashes");
    expect(await demo("create_workspace", { parent: "~/work/", name: " api " })).toBe("~/work/api");
    const ws = (await demo("open_workspace", { root: "~/work/api" })) as { tree: Array<{ path: string }> };
    expect(ws.tree.map((n) => n.path)).toEqual(["get-started.http"]);
  });
});

describe("curl and folder merge", () => {
  it("writes and reads back a curl command", () => {
    const text = toCurl(spec("{{b}}/it's", { method: "POST", headers: [{ name: "X-A", value: "1" }], body: '{"a":1}' }), { b: "https://a.test" }, {});
    expect(text).toBe("curl \\\n  'https://a.test/it'\\''s' \\\n  -H 'X-A: 1' \\\n  --data-raw '{\"a\":1}'");
    expect(parseCurl("curl -X PUT 'https://a.test/v1/items?x=1' -H \"Accept: text/plain\" --data '{}'")).toEqual({
      name: "items",
      method: "PUT",
      url: "https://a.test/v1/items?x=1",
      headers: [{ name: "Accept", value: "text/plain", enabled: true }],
      body: "{}",
    });
  });

  it("lays folder headers, variables and scripts under the request", () => {
    const folder = { headers: [{ name: "X-Team", value: "a" }, { name: "Accept", value: "x" }], auth: null, variables: { v: "1" }, preScript: "f()", postScript: "g()", docs: null };
    const merged = effective(spec("u", { headers: [{ name: "accept", value: "y" }], postScript: "p()" }), [folder]);
    expect(merged.vars).toEqual({ v: "1" });
    expect(merged.spec.headers).toEqual([{ name: "X-Team", value: "a" }, { name: "accept", value: "y" }]);
    expect([merged.spec.preScript, merged.spec.postScript]).toEqual(["f()", "p()\n;\ng()"]);
  });
});
