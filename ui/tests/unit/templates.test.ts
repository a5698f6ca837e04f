import { describe, expect, it, vi } from "vitest";
import { bodyPaths, evaluateJsonPath, parseJsonPath } from "../../src/templates/json-path";
import type { RequestSpec, RunSnapshot, StoredRun, TreeNode } from "../../src/common/model";
import {
  findReferences,
  parseReference,
  referencedRequests,
  referenceValue,
  requestPaths,
  resolveReferencesLocally,
  snapshotOf,
} from "../../src/templates/references";
import { fillTemplate, stripBraces, templateSegments } from "../../src/templates/template";
import { templateTexts } from "../../src/templates/texts";

describe("parseReference", () => {
  it.each([
    ["Login.response.body", { request: "Login", side: "response", part: { kind: "body", path: "*" } }],
    ["Login.response.body.", { request: "Login", side: "response", part: { kind: "body", path: "*" } }],
    ["Login.response.body. $.a.b ", { request: "Login", side: "response", part: { kind: "body", path: "$.a.b" } }],
    ["Login.response.headers. Set-Cookie", { request: "Login", side: "response", part: { kind: "header", name: "Set-Cookie" } }],
    ["Login.response.status", { request: "Login", side: "response", part: { kind: "status" } }],
    ["Login.request.url", { request: "Login", side: "request", part: { kind: "url" } }],
    ["Login.request.body.$.user", { request: "Login", side: "request", part: { kind: "body", path: "$.user" } }],
  ])("%s is a reference", (token, ref) => {
    expect(parseReference(token)).toEqual(ref);
  });

  it.each([
    "Login.request.status",
    "Login.response.url",
    "$uuid.response.body",
    ".response.body",
    "Login",
    "Login.response",
    "Login.response.",
    "Login.reply.body",
    "Login.response.bodyX",
    "Login.response.cookies.a",
  ])("%s is not a reference", (token) => {
    expect(parseReference(token)).toBeNull();
  });
});

describe("templateSegments", () => {
  it("classifies each token and keeps the text between", () => {
    const segments = templateSegments("a{{host}}/{{ $uuid }}/{{$nope}}/{{Login.response.status}}/{{who}}!", { host: "h" });
    expect(segments).toEqual([
      { text: "a", kind: "text" },
      { text: "{{host}}", kind: "var" },
      { text: "/", kind: "text" },
      { text: "{{ $uuid }}", kind: "dynamic" },
      { text: "/", kind: "text" },
      { text: "{{$nope}}", kind: "missing" },
      { text: "/", kind: "text" },
      { text: "{{Login.response.status}}", kind: "ref" },
      { text: "/", kind: "text" },
      { text: "{{who}}", kind: "missing" },
      { text: "!", kind: "text" },
    ]);
  });

  it("prefers a variable over a reference of the same name, and a $ name over a variable", () => {
    const vars = { "A.response.status": "201", $uuid: "fixed" };
    expect(templateSegments("{{A.response.status}}{{$uuid}}", vars).map((s) => s.kind)).toEqual(["var", "dynamic"]);
  });

  it("leaves an unclosed brace pair as text", () => {
    expect(templateSegments("x {{open", {})).toEqual([{ text: "x {{open", kind: "text" }]);
  });
});

describe("stripBraces", () => {
  it.each([
    ["{{ name }}", "name"],
    ["{{name", "name"],
    ["name}}", "name"],
    ["  plain ", "plain"],
  ])("%s -> %s", (text, stripped) => expect(stripBraces(text)).toBe(stripped));
});

describe("fillTemplate", () => {
  it.each([
    ["{{host}}/users/{{ id }}", { host: "https://x", id: "7" }, "https://x/users/7"],
    ["{{base}}/v1", { base: "{{scheme}}://{{host}}", scheme: "https", host: "api" }, "https://api/v1"],
    ["{{unknown}} and {{ $nope }}", {}, "{{unknown}} and {{ $nope }}"],
    ["{{two words}}", { "two words": "x" }, "{{two words}}"],
    ["{{A.response.body.$.id}}", { "A.response.body.$.id": "42" }, "42"],
  ])("%s", (text, vars, filled) => {
    expect(fillTemplate(text, vars)).toBe(filled);
  });

  it("fills a self-referencing variable 8 levels deep, then leaves it", () => {
    expect(fillTemplate("{{a}}", { a: "x{{a}}" })).toBe("x".repeat(9) + "{{a}}");
  });

  it("gives fresh dynamic values of the documented shapes", () => {
    const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
    const [a, b] = [fillTemplate("{{$uuid}}", {}), fillTemplate("{{$random.uuid}}", {})];
    expect(a).toMatch(uuid);
    expect(b).toMatch(uuid);
    expect(a).not.toBe(b);
    // The clock is set, so the time values are exact and a slow machine cannot cross a second between reads.
    vi.setSystemTime(new Date("2026-03-04T05:06:07.890Z"));
    try {
      expect(fillTemplate("{{$timestamp}}", {})).toBe("1772600767");
      expect(fillTemplate("{{$isoTimestamp}}", {})).toBe("2026-03-04T05:06:07Z");
    } finally {
      vi.useRealTimers();
    }
    for (let i = 0; i < 50; i++) {
      const n = Number(fillTemplate("{{$randomInt}}", {}));
      expect(Number.isInteger(n) && n >= 0 && n <= 999).toBe(true);
    }
  });
});

describe("JSON path subset", () => {
  const doc = {
    data: { items: [{ id: 1, tags: ["a"] }, { id: 2, meta: { id: 3 } }], "odd key": "o", "0": "zero" },
    id: 0,
  };

  it.each([
    ["$.data.items[0].id", [1]],
    ["data.items[1].meta.id", [3]],
    ["$['data'][\"odd key\"]", ["o"]],
    ["$.data.items[ 1 ].id", [2]],
    ["$.data.items[*].id", [1, 2]],
    ["$.data.items[ * ].id", [1, 2]],
    ["$.data.items.*.id", [1, 2]],
    ["$..id", [1, 2, 3, 0]],
    ["$.data.items[5]", []],
    ["$.data.items.0", []],
    ["$.data['0']", ["zero"]],
    ["$.data[0]", []],
    ["  $.id  ", [0]],
    ["$", [doc]],
  ])("%s", (path, values) => {
    expect(evaluateJsonPath(doc, path)).toEqual(values);
  });

  it("walks a descent in document order, each value before its own descendants", () => {
    const nested = { a: { id: "outer", child: { id: "inner" } }, b: [{ id: "in-array" }], id: "last" };
    expect(evaluateJsonPath(nested, "$..id")).toEqual(["outer", "inner", "in-array", "last"]);
    expect(evaluateJsonPath({ a: [1, { b: 2 }] }, "$..*")).toEqual([[1, { b: 2 }], 1, { b: 2 }, 2]);
  });

  it("stops at the first step it cannot read", () => {
    expect(parseJsonPath("$.a[x].b")).toEqual([{ kind: "key", name: "a" }]);
    expect(parseJsonPath("$.a..")).toEqual([{ kind: "key", name: "a" }]);
    expect(parseJsonPath("$a")).toEqual([{ kind: "key", name: "a" }]);
    expect(parseJsonPath("$['unclosed")).toEqual([]);
  });

  it("descends through a deeply nested body without exhausting the stack", () => {
    let deep: unknown = { id: "bottom" };
    for (let i = 0; i < 100_000; i++) deep = { n: deep };
    expect(evaluateJsonPath(deep, "$..id")).toEqual(["bottom"]);
  });
});

describe("bodyPaths", () => {
  it("lists keys with dots or quotes and the first 3 elements of arrays", () => {
    const body = JSON.stringify({ items: Array.from({ length: 10 }, (_, i) => ({ id: i })), "a-b": 1, $ok: true });
    expect(bodyPaths(body)).toEqual([
      "$.items",
      "$.items[0]",
      "$.items[0].id",
      "$.items[1]",
      "$.items[1].id",
      "$.items[2]",
      "$.items[2].id",
      "$['a-b']",
      "$.$ok",
    ]);
  });

  it("stops at depth 6 and at the limit, and gives nothing for text that is not JSON", () => {
    const deep = JSON.stringify({ a: { b: { c: { d: { e: { f: { g: { h: 1 } } } } } } } });
    expect(bodyPaths(deep).at(-1)).toBe("$.a.b.c.d.e.f");
    expect(bodyPaths(JSON.stringify({ a: 1, b: 2, c: 3 }), 2)).toEqual(["$.a", "$.b"]);
    expect(bodyPaths("not json")).toEqual([]);
    expect(bodyPaths("42")).toEqual([]);
  });
});

const login: RunSnapshot = {
  status: 201,
  headers: [
    { name: "Set-Cookie", value: "a=1" },
    { name: "set-cookie", value: "b=2" },
    { name: "Content-Type", value: "application/json" },
  ],
  body: JSON.stringify({ token: "t0k", user: { id: 7, roles: ["admin"] }, items: [{ id: 1 }, { id: 2 }], none: null }),
  request: {
    method: "POST",
    url: "https://api/login",
    headers: [{ name: "X-Trace", value: "abc" }],
    body: '{"user":"ann"}',
  },
};

describe("referenceValue", () => {
  it.each([
    ["Login.response.status", "201"],
    ["Login.response.headers.set-cookie", "a=1, b=2"],
    ["Login.response.body", login.body],
    ["Login.response.body.$", login.body],
    ["Login.response.body.$.token", "t0k"],
    ["Login.response.body.$.user", '{"id":7,"roles":["admin"]}'],
    ["Login.response.body.$.user.id", "7"],
    ["Login.response.body.$.none", "null"],
    ["Login.response.body.$..id", "[7,1,2]"],
    ["Login.request.url", "https://api/login"],
    ["Login.request.headers.x-trace", "abc"],
    ["Login.request.body.$.user", "ann"],
  ])("%s", (token, value) => {
    expect(referenceValue(token, parseReference(token)!, login)).toEqual({ ok: true, value });
  });

  it("says what is missing, and when the body is not JSON", () => {
    const value = (token: string, snapshot = login) => referenceValue(token, parseReference(token)!, snapshot);
    expect(value("Login.response.headers.X-Nope")).toEqual({
      ok: false,
      error: templateTexts.noHeader("Login.response.headers.X-Nope", "X-Nope", "Login"),
    });
    expect(value("Login.response.body.$.nope")).toEqual({
      ok: false,
      error: templateTexts.nothingAt("Login.response.body.$.nope", "$.nope", "Login"),
    });
    expect(value("Login.response.body.$.a", { ...login, body: "<html>" })).toEqual({
      ok: false,
      error: templateTexts.bodyNotJson("Login.response.body.$.a", "Login", "$.a"),
    });
    expect(value("Login.response.body", { ...login, body: null })).toEqual({ ok: true, value: "" });
  });
});

describe("finding and resolving references", () => {
  const spec: RequestSpec = {
    method: "GET",
    url: "{{base}}/users/{{Login.response.body.$.user.id}}",
    headers: [
      { name: "Authorization", value: "Bearer {{ Login.response.body.$.token }}" },
      { name: "X-Off", value: "{{Other.response.status}}", enabled: false },
      { name: "{{Hdr.response.headers.name}}", value: "{{Login.response.body.$.user.id}}" },
    ],
    body: "{{Other.request.url}}",
    refs: ["Seed", "Login"],
    forceRefs: ["Force"],
  };

  it("finds each reference once, in URL, header and body order, skipping disabled headers", () => {
    expect(findReferences(spec).map((found) => found.token)).toEqual([
      "Login.response.body.$.user.id",
      "Login.response.body.$.token",
      "Hdr.response.headers.name",
      "Other.request.url",
    ]);
    expect(referencedRequests(spec)).toEqual(["Login", "Hdr", "Other", "Seed", "Force"]);
  });

  it("adds one variable per reference and fills the request with them", () => {
    const runs = { Login: login, Hdr: { ...login, headers: [{ name: "Name", value: "X-H" }] }, Other: login };
    const resolved = resolveReferencesLocally(spec, { base: "https://x" }, runs);
    expect(resolved).toEqual({
      ok: true,
      vars: {
        base: "https://x",
        "Login.response.body.$.user.id": "7",
        "Login.response.body.$.token": "t0k",
        "Hdr.response.headers.name": "X-H",
        "Other.request.url": "https://api/login",
      },
    });
    if (!resolved.ok) return;
    expect(fillTemplate(spec.url, resolved.vars)).toBe("https://x/users/7");
    expect(fillTemplate(spec.headers![0].value, resolved.vars)).toBe("Bearer t0k");
  });

  it("stops at the first reference without a stored response", () => {
    expect(resolveReferencesLocally(spec, {}, { Login: login })).toEqual({
      ok: false,
      error: templateTexts.noStoredResponse("Hdr.response.headers.name", "Hdr"),
    });
  });

  it("makes a snapshot from a stored run", () => {
    const run: StoredRun = {
      id: "1", root: "/w", path: "a.http", at: 0, request: login.request, status: 200, statusText: "OK",
      headers: login.headers, contentType: null, sizeBytes: 2, totalUs: 5, bodyText: "{}", bodyNote: null,
    };
    expect(snapshotOf(run)).toEqual({ status: 200, headers: login.headers, body: "{}", request: login.request });
  });
});

describe("requestPaths", () => {
  it("maps each request name to its first path, depth first", () => {
    const file = (name: string, path: string, refName: string | null = null): TreeNode =>
      ({ name, path, isDir: false, method: "GET", refName, children: [] });
    const dir = (name: string, path: string, children: TreeNode[]): TreeNode =>
      ({ name, path, isDir: true, method: null, refName: null, children });
    const tree = [
      dir("api", "api", [
        file("login", "api/login.http", "Login"),
        dir("inner", "api/inner", [file("me", "api/inner/me.http")]),
      ]),
      file("Login", "Login.http"),
      file("me", "me.http", ""),
    ];
    expect([...requestPaths(tree)]).toEqual([
      ["Login", "api/login.http"],
      ["me", "api/inner/me.http"],
    ]);
  });
});
